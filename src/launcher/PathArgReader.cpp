/*
 * Turns option tokens into a path, asking for the workspace root at each read.
 */
#include "launcher/PathArgReader.h"

#include "launcher/BuildCtx.h"

namespace zarn::api {

pilvane::Either<std::string, dupra::Path> PathTokensReader::read(
    const pilvane::Tokens& tokens) const {
  // The back() call below needs at least one token.
  if (tokens.empty()) throw zarn::base::IllegalArgument("no token to read");
  return pilvane::Either<std::string, dupra::Path>::right(
      dupra::Path::apply(tokens.back(), BuildCtx::workspaceRoot()));
}

const std::shared_ptr<const PathTokensReader>& pathTokensReader() {
  // Initialized once, even when threads make the first call together.
  static const std::shared_ptr<const PathTokensReader> reader =
      std::make_shared<const PathTokensReader>();
  return reader;
}

}  // namespace zarn::api
