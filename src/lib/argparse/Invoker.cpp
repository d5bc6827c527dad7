/*
 * Carries tokens through to a finished record: construct groups them over the flattened
 * signatures, and invoke0 then reads one value per top-level signature, recursing into nested
 * records with the same groups. What a reader or a default throws becomes an error of its field,
 * and the walk goes on to the next one. Exceptions from elsewhere, such as the record builder,
 * leave invoke0 and are turned into Failure::Exception by invoke.
 */
#include "lib/argparse/Invoker.h"

namespace pilvane::Invoker {

namespace {
ParamResult fail(ParamError e) { return ParamResult{ParamResult::Failure{{std::move(e)}}}; }
ParamResult ok(std::any v) { return ParamResult{ParamResult::Success{std::move(v)}}; }

// A failure reported by the reader and an exception thrown by it stay distinct errors, but both
// keep the tokens so that the message can quote what was given.
ParamResult readTokens(const ArgSig& sig, const TokensReader& reader, const Tokens& tokens) {
  try {
    auto r = reader.readAny(tokens);
    if (r.isLeft()) return fail(ParamError{ParamError::Failed{sig, tokens, r.leftValue()}});
    return ok(std::move(r.rightValue()));
  } catch (...) {
    return fail(ParamError{ParamError::Exception{sig, tokens, std::current_exception()}});
  }
}
}  // namespace

ParamResult makeReadCall(const SeqMap<ArgSig, std::string>& kvs, const std::any& base,
                         const ArgSig& signature, const TokensReader& reader) {
  // Given tokens win over the default, which is then not evaluated at all.
  if (const auto* tokens = kvs.find(signature)) return readTokens(signature, reader, *tokens);
  // This comes before the default: a reader that accepts no tokens is asked with an empty list, so
  // a default on the same signature goes unused.
  if (reader.allowEmpty()) return readTokens(signature, reader, Tokens{});
  if (!signature.default_)
    // The grouping reports such an argument as missing; reaching here is a fault of the caller.
    throw zarn::base::IllegalState("argument without tokens and without a default");
  // The default is computed from the base object on demand, so it may throw; that counts against
  // this field alone.
  try {
    return ok((*signature.default_)(base));
  } catch (...) {
    return fail(ParamError{ParamError::DefaultFailed{signature, std::current_exception()}});
  }
}

// The reader is called even when nothing remains, so it decides what an empty tail means; the
// signature's default is not consulted.
ParamResult makeReadVarargsCall(const ArgSig& signature, const Tokens& remaining,
                                const TokensReader& reader) {
  return readTokens(signature, reader, remaining);
}

Result<std::any> invoke0(const std::any& base, const MainData& mainData,
                         const SeqMap<ArgSig, std::string>& kvs, const Tokens& extras) {
  std::vector<std::any> values;
  std::vector<ParamError> errors;
  values.reserve(mainData.argSigs0.size());
  for (const auto& sig : mainData.argSigs0) {
    const TokensReader& reader = *sig.reader;
    ParamResult r;
    switch (reader.kind()) {
      case ReaderKind::Flag:
        // A flag is true exactly when its signature was grouped; neither its reader nor a default
        // is asked.
        r = ok(Flag{kvs.contains(sig)});
        break;
      case ReaderKind::Simple:
        r = makeReadCall(kvs, base, sig, reader);
        break;
      case ReaderKind::Leftover:
        r = makeReadVarargsCall(sig, extras, reader);
        break;
      case ReaderKind::Class: {
        // The nested record is built first, from the same grouped and remaining tokens; its
        // errors join the list at this field's place, its record joins the values.
        const auto* nested = dynamic_cast<const ClassReader*>(&reader);
        if (!nested) throw zarn::base::IllegalState("nested record argument without a parser");
        // The same map serves the nested record because the grouping ran over the flattened
        // signatures, which include the nested ones; they are looked up here by equality.
        auto inner = invoke0(nested->makeBaseObject(), nested->main(), kvs, extras);
        if (inner.isSuccess()) {
          r = ok(inner.value());
        } else if (const auto* invalid =
                       std::get_if<Failure::InvalidArguments>(&inner.failure().value)) {
          r = ParamResult{ParamResult::Failure{invalid->values}};
        } else if (const auto* raised = std::get_if<Failure::Exception>(&inner.failure().value)) {
          // Rethrown so that it ends the whole invocation instead of being listed as an error of
          // this field.
          std::rethrow_exception(raised->t);
        } else {
          throw zarn::base::IllegalState("nested record invocation reported mismatched arguments");
        }
        break;
      }
    }
    if (r.isSuccess())
      values.push_back(std::move(std::get<ParamResult::Success>(r.value).value));
    else
      for (auto& e : std::get<ParamResult::Failure>(r.value).errors) errors.push_back(std::move(e));
  }
  // Values line up with argSigs0 by index only when no field failed. With three fields of which
  // two fail, there is one value and two errors, so the builder must not run.
  if (!errors.empty()) return Failure{Failure::InvalidArguments{std::move(errors)}};
  return Result<std::any>::success((*mainData.invokeRaw)(base, values));
}

Result<std::any> invoke(const std::any& base, const MainData& description,
                        const TokenGrouping& grouping) {
  try {
    return invoke0(base, description, grouping.grouped, grouping.remaining);
  } catch (...) {
    return Failure{Failure::Exception{std::current_exception()}};
  }
}

Result<std::any> construct(const MainData& main, const std::function<std::any()>& makeBase,
                           const Tokens& args, bool allowPositional, bool allowRepeats,
                           const NameMapper& nameMapper) {
  bool leftover = false;
  // Over the flattened signatures, so that a leftover argument of a nested record counts too;
  // without nested records these are the top-level signatures.
  for (const auto& [sig, reader] : main.flattenedArgSigs)
    if (reader->isLeftover()) leftover = true;
  auto grouping = TokenGrouping::groupArgs(args, main.flattenedArgSigs, allowPositional,
                                           allowRepeats, leftover, nameMapper);
  return grouping.flatMap([&](const TokenGrouping& g) -> Result<std::any> {
    try {
      // Taking the base object runs a supplied function that may throw, hence the try around it;
      // an absent supplier gives an empty any.
      std::any base = makeBase ? makeBase() : std::any();
      return invoke(base, main, g);
    } catch (...) {
      return Failure{Failure::Exception{std::current_exception()}};
    }
  });
}

}  // namespace pilvane::Invoker
