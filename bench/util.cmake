zarn_bench(util SOURCES ${CMAKE_CURRENT_LIST_DIR}/util/UtilBench.cpp DEPS zarn_resolver_util)
