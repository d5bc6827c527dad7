# A whole resolution of a synthetic in-memory graph to its fixed point; it runs through the
# test fixture's repository and loop, so it is built with the tests.
if(TARGET zarn_test_resolver_engine_fixture)
  zarn_bench(resolver SOURCES ${CMAKE_CURRENT_LIST_DIR}/resolver/ResolverBench.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/resolver/ProcessBench.cpp
             DEPS zarn_resolver_engine zarn_test_resolver_engine_fixture)
endif()
