# A JVM id looked up in an index of 5,000 entries, the jar entry read each time; compared with
# reading the entry alone and with the DOM parser of lib/json over the same document.
pkg_check_modules(ZARN_JVM_BENCH_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
set(_jvm_bench_deps zarn_jvm PkgConfig::ZARN_JVM_BENCH_ARCHIVE)
set(_jvm_bench_defs)
if(TARGET zarn_lib_json)
  list(APPEND _jvm_bench_deps zarn_lib_json)
  list(APPEND _jvm_bench_defs ZARN_BENCH_WITH_DOM=1)
endif()
zarn_bench(jvm SOURCES ${CMAKE_CURRENT_LIST_DIR}/jvm/JvmIndexBench.cpp ${PROJECT_SOURCE_DIR}/tests/jvm/IndexFixtures.cpp
           DEPS ${_jvm_bench_deps})
target_include_directories(bench_jvm PRIVATE ${PROJECT_SOURCE_DIR}/tests/jvm)
target_compile_definitions(bench_jvm PRIVATE ${_jvm_bench_defs})
