# Archive-cache extraction against tar, and warm-cache lookups.
zarn_bench(cache SOURCES ${CMAKE_CURRENT_LIST_DIR}/CacheBench.cpp ${PROJECT_SOURCE_DIR}/tests/resolver/cache/FakeEngine.cpp
           DEPS zarn_resolver_cache zarn_resolver_download)
target_include_directories(bench_cache PRIVATE ${PROJECT_SOURCE_DIR}/tests/resolver/cache)
