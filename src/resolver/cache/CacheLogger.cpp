/*
 * Makes the silent logger by inheriting the base class's empty events, overriding none.
 */
#include "resolver/cache/CacheLogger.h"

namespace quarry::cache {

namespace {
class NopLogger final : public CacheLogger {};
}  // namespace

std::shared_ptr<CacheLogger> CacheLogger::nop() { return std::make_shared<NopLogger>(); }

}  // namespace quarry::cache
