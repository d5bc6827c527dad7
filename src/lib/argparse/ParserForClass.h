#pragma once
// A parser of one record type: its description plus the base-object supplier, and the entry
// that turns tokens into the record or into one finished message text.
#include <any>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "lib/argparse/ArgSig.h"
#include "lib/argparse/Invoker.h"
#include "lib/argparse/Renderer.h"
#include "lib/argparse/Result.h"
#include "lib/argparse/TokenGrouping.h"
#include "lib/argparse/Util.h"
#include "lib/base/Either.h"

namespace pilvane {

// The settings of constructEither, with their defaults.
struct ConstructSettings {
  bool allowPositional = false;
  bool allowRepeats = false;
  std::int32_t helpWidth = 100;
  bool helpOnError = true;
  bool docOnOwnLine = false;
  // When present: a "--help" among the options (not in the leftover tail) of a parser that has
  // no "help" argument of its own writes the help text to the stream and ends the program
  // with the exit code. Absent (the default), the entry never prints and never exits.
  std::optional<std::pair<std::int32_t, std::ostream*>> autoHelp;
  std::optional<std::string> customName;
  std::optional<std::string> customDescription;
  bool sorted = true;
  NameMapper nameMapper = Util::defaultNameMapper();
};

namespace detail {
// Whether the tokens ask for help: "--help" claimed by the option walk of the parser's own
// arguments plus a help flag, with every argument made optional so that a missing one does
// not hide the request. False when the parser has an argument named "help" itself.
bool helpRequested(const MainData& main, const Tokens& args, bool allowPositional,
                   const NameMapper& nameMapper);
// The help text alone, as the failure texts end with it.
std::string helpText(const MainData& main, const ConstructSettings& s);
}  // namespace detail

template <class T>
class ParserForClass : public ClassReader {
 public:
  ParserForClass(MainData main, std::function<std::any()> makeBase)
      : main_(std::move(main)), makeBase_(std::move(makeBase)) {}

  const MainData& main() const noexcept override { return main_; }
  const std::function<std::any()>& makeBase() const noexcept { return makeBase_; }
  std::any makeBaseObject() const override { return makeBase_ ? makeBase_() : std::any(); }

  Result<T> constructRaw(const Tokens& args, bool allowPositional, bool allowRepeats,
                         const NameMapper& nameMapper) const {
    auto r = Invoker::construct(main_, makeBase_, args, allowPositional, allowRepeats, nameMapper);
    return r.flatMap([](const std::any& v) -> Result<T> {
      if (const T* p = std::any_cast<T>(&v)) return Result<T>::success(*p);
      try {
        throw zarn::base::IllegalState("the record builder returned a value of another type");
      } catch (...) {
        return Failure{Failure::Exception{std::current_exception()}};
      }
    });
  }

  Either<std::string, T> constructEither(const Tokens& args,
                                         const ConstructSettings& s = {}) const {
    if (s.autoHelp && detail::helpRequested(main_, args, s.allowPositional, s.nameMapper)) {
      // Standard output through the C stream: the header then needs no standard stream objects,
      // whose set-up every program that includes it would pay for at its start.
      std::string text = detail::helpText(main_, s);
      if (s.autoHelp->second) {
        *s.autoHelp->second << text << std::flush;
      } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
      }
      std::exit(s.autoHelp->first);
    }
    auto r = constructRaw(args, s.allowPositional, s.allowRepeats, s.nameMapper);
    if (r.isSuccess()) return Either<std::string, T>::right(std::move(r.value()));
    return Either<std::string, T>::left(
        Renderer::renderResult(main_, r.failure(), s.helpWidth, s.helpOnError, s.docOnOwnLine,
                               s.customName, s.customDescription, s.sorted, s.nameMapper));
  }

 private:
  MainData main_;
  std::function<std::any()> makeBase_;
};

}  // namespace pilvane
