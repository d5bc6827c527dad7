#pragma once
// Push-style lazy sequences: a generator is run, and while it runs it pushes its elements one by
// one into a handler that answers whether to go on. What a run opens (a file, a directory
// listing) is open only while that run lasts.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

enum class Action { Continue, End };
inline constexpr Action Continue = Action::Continue;
inline constexpr Action End = Action::End;

inline std::string toString(Action a) { return a == Action::Continue ? "Continue" : "End"; }

template <class T>
class Generator {
 public:
  using Handler = std::function<Action(const T&)>;

  // What a kind of generator implements.
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual Action generate(const Handler& handleItem) const = 0;
    virtual std::string toString() const { return "Generator"; }
  };

  explicit Generator(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  // A generator of a run function; the text form is the given one.
  static Generator of(std::function<Action(const Handler&)> run, std::string name = "Generator") {
    struct FnImpl final : Impl {
      std::function<Action(const Handler&)> run;
      std::string name;
      Action generate(const Handler& h) const override { return run(h); }
      std::string toString() const override { return name; }
    };
    auto impl = std::make_shared<FnImpl>();
    impl->run = std::move(run);
    impl->name = std::move(name);
    return Generator(std::move(impl));
  }

  // Runs the generator once; returns End when the handler stopped it, Continue otherwise.
  Action generate(const Handler& handleItem) const { return impl_->generate(handleItem); }

  // Runs to the end, calling f on every element.
  template <class F>
  void foreach (F&& f) const {
    generate([&](const T& t) {
      f(t);
      return Action::Continue;
    });
  }

  std::vector<T> toBuffer() const {
    std::vector<T> out;
    out.reserve(16);
    foreach ([&](const T& t) { out.push_back(t); })
      ;
    return out;
  }
  std::vector<T> toArray() const { return toBuffer(); }

  // The elements of this generator passed through f, in the same order.
  template <class F>
  auto map(F f, std::string fName = "<function1>") const {
    using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
    return Generator<U>::mapped(*this, std::function<U(const T&)>(std::move(f)), std::move(fName));
  }

  template <class S>
  static Generator mapped(Generator<S> inner, std::function<T(const S&)> f, std::string fName) {
    struct MappedImpl final : Impl {
      Generator<S> inner;
      std::function<T(const S&)> f;
      std::string fName;
      MappedImpl(Generator<S> i, std::function<T(const S&)> fn, std::string n)
          : inner(std::move(i)), f(std::move(fn)), fName(std::move(n)) {}
      Action generate(const Handler& h) const override {
        return inner.generate([&](const S& s) { return h(f(s)); });
      }
      std::string toString() const override { return inner.toString() + ".map(" + fName + ")"; }
    };
    return Generator(
        std::make_shared<MappedImpl>(std::move(inner), std::move(f), std::move(fName)));
  }

  std::string toString() const { return impl_->toString(); }

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace ostrel
