#pragma once
// Turns a successful token grouping into the record: every field read or defaulted, every
// error of every field gathered, the record built only when none failed.
#include <any>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "lib/argparse/ArgSig.h"
#include "lib/argparse/Result.h"
#include "lib/argparse/TokenGrouping.h"

namespace pilvane {

// The outcome of one field.
struct ParamResult {
  struct Success {
    std::any value;
  };
  struct Failure {
    std::vector<ParamError> errors;
  };
  std::variant<Success, Failure> value;

  bool isSuccess() const noexcept { return value.index() == 0; }
};

namespace Invoker {

Result<std::any> invoke(const std::any& base, const MainData& description,
                        const TokenGrouping& grouping);

Result<std::any> invoke0(const std::any& base, const MainData& mainData,
                         const SeqMap<ArgSig, std::string>& kvs, const Tokens& extras);

ParamResult makeReadCall(const SeqMap<ArgSig, std::string>& kvs, const std::any& base,
                         const ArgSig& signature, const TokensReader& reader);

ParamResult makeReadVarargsCall(const ArgSig& signature, const Tokens& remaining,
                                const TokensReader& reader);

// Groups the tokens, then (only after a successful grouping) takes the base object and invokes.
Result<std::any> construct(const MainData& main, const std::function<std::any()>& makeBase,
                           const Tokens& args, bool allowPositional, bool allowRepeats,
                           const NameMapper& nameMapper);

}  // namespace Invoker
}  // namespace pilvane
