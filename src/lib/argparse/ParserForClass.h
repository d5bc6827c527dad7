#pragma once
// A parser of one record type: its description plus the base-object supplier, and the entry
// that turns tokens into the record or into one finished message text.
#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "lib/argparse/ArgSig.h"
#include "lib/argparse/Either.h"
#include "lib/argparse/Invoker.h"
#include "lib/argparse/Renderer.h"
#include "lib/argparse/Result.h"
#include "lib/argparse/Util.h"

namespace pilvane {

// The settings of constructEither, with their defaults.
struct ConstructSettings {
  bool allowPositional = false;
  bool allowRepeats = false;
  std::int32_t helpWidth = 100;
  bool helpOnError = true;
  bool docOnOwnLine = false;
  std::optional<std::string> customName;
  std::optional<std::string> customDescription;
  bool sorted = true;
  NameMapper nameMapper = Util::defaultNameMapper();
};

template <class T>
class ParserForClass : public TokensReader {
 public:
  ParserForClass(MainData main, std::function<std::any()> makeBase)
      : main_(std::move(main)), makeBase_(std::move(makeBase)) {}

  ReaderKind kind() const override { return ReaderKind::Class; }

  const MainData& main() const noexcept { return main_; }
  const std::function<std::any()>& makeBase() const noexcept { return makeBase_; }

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

  Either<std::string, T> constructEither(const Tokens& args, const ConstructSettings& s = {}) const {
    auto r = constructRaw(args, s.allowPositional, s.allowRepeats, s.nameMapper);
    if (r.isSuccess()) return Either<std::string, T>::Right(std::move(r.value()));
    return Either<std::string, T>::Left(Renderer::renderResult(main_, r.failure(), s.helpWidth, s.helpOnError,
                                                               s.docOnOwnLine, s.customName, s.customDescription,
                                                               s.sorted, s.nameMapper));
  }

 private:
  MainData main_;
  std::function<std::any()> makeBase_;
};

}  // namespace pilvane
