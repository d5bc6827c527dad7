# The pull reader skipping and reading keys and strings of whole documents; compared with the
# DOM parser of lib/json when that library is part of the tree.
set(_jsonpull_bench_deps zarn_lib_jsonpull)
set(_jsonpull_bench_defs)
if(TARGET zarn_lib_json)
  list(APPEND _jsonpull_bench_deps zarn_lib_json)
  list(APPEND _jsonpull_bench_defs ZARN_BENCH_WITH_DOM=1)
endif()
zarn_bench(jsonpull SOURCES ${CMAKE_CURRENT_LIST_DIR}/jsonpull/PullReaderBench.cpp DEPS ${_jsonpull_bench_deps})
target_compile_definitions(bench_jsonpull PRIVATE ${_jsonpull_bench_defs})
