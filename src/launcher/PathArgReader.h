#pragma once
// The reader of option values that name a file or folder: an absolute path, a relative value
// taken against the workspace root.
#include <memory>

#include "lib/argparse/TokensReader.h"
#include "lib/paths/Path.h"

namespace zarn::api {

class PathTokensReader final : public pilvane::SimpleReader<dupra::Path> {
 public:
  std::string shortName() const override { return "path"; }
  // The last token wins. A token the path library rejects raises its failure, which the
  // invocation reports against the option.
  pilvane::Either<std::string, dupra::Path> read(const pilvane::Tokens& tokens) const override;
};

// The one reader object, built on first use (what the shared formats singleton hands out).
const std::shared_ptr<const PathTokensReader>& pathTokensReader();

}  // namespace zarn::api
