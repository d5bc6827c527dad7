# Helpers shared by every folder. A folder under src/ is one static library named
# zarn_<path with _>, e.g. src/lib/json -> zarn_lib_json; its public headers are included
# as "lib/json/X.h". A folder under tests/ mirrors one under src/ and becomes one GoogleTest
# executable, test_<path with _>.

set(ZARN_WARNINGS -Wall -Wextra)
# GCC 12 reports impossible overlaps inside std::string concatenation at -O2 (a known false
# positive of its library headers); it would drown real warnings in optimised builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ZARN_WARNINGS -Wno-restrict)
endif()
# The checks (scripts/test) build with warnings as errors, so that none comes back unseen, in
# any of their builds: some are found only by the optimiser's or a sanitizer's analysis.
option(ZARN_WERROR "Treat warnings in zarn's own code as errors" OFF)
if(ZARN_WERROR)
  list(APPEND ZARN_WARNINGS -Werror)
endif()

function(_zarn_folder_name out root)
  file(RELATIVE_PATH rel "${root}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" name "${rel}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# zarn_library([DEPS targets...] [PRIVATE_DEPS targets...] [EXCLUDE files...])
# Every .cpp of the folder except the EXCLUDE ones (main.cpp is always excluded).
function(zarn_library)
  cmake_parse_arguments(Z "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  _zarn_folder_name(name "${PROJECT_SOURCE_DIR}/src")
  set(target zarn_${name})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  foreach(ex IN LISTS Z_EXCLUDE)
    list(REMOVE_ITEM srcs "${CMAKE_CURRENT_SOURCE_DIR}/${ex}")
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/generated")
    target_compile_options(${target} PRIVATE ${ZARN_WARNINGS})
    target_link_libraries(${target} PUBLIC ${Z_DEPS} Threads::Threads PRIVATE ${Z_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/generated")
    target_link_libraries(${target} INTERFACE ${Z_DEPS} Threads::Threads)
  endif()
  set(ZARN_TARGET ${target} PARENT_SCOPE)
endfunction()

# zarn_test([DEPS targets...] [TIMEOUT seconds])
# One GoogleTest executable of every .cpp of the folder; tests find shared fixtures through
# ZARN_FIXTURES_DIR and built programs through ZARN_BINARY_DIR.
function(zarn_test)
  cmake_parse_arguments(Z "" "TIMEOUT" "DEPS;EXCLUDE" ${ARGN})
  _zarn_folder_name(name "${PROJECT_SOURCE_DIR}/tests")
  set(target test_${name})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(ex IN LISTS Z_EXCLUDE)
    list(REMOVE_ITEM srcs "${CMAKE_CURRENT_SOURCE_DIR}/${ex}")
  endforeach()
  add_executable(${target} ${srcs})
  target_compile_options(${target} PRIVATE ${ZARN_WARNINGS})
  # The helpers every test shares: #include "support/TempDir.h".
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${target} PRIVATE
    ZARN_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    ZARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZARN_BINARY_DIR="${PROJECT_BINARY_DIR}"
    ZARN_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE ${Z_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT Z_TIMEOUT)
    set(Z_TIMEOUT 300)
  endif()
  # Each test carries its folder as label (lib_paths, daemon_client, ...), so that a run can
  # pick the tests of some folders: ctest -L '^lib_paths$'.
  # The leak checker's suppressions hold for ctest run by hand too, not only under scripts/test.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${Z_TIMEOUT} LABELS ${name}
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  set(ZARN_TARGET ${target} PARENT_SCOPE)
endfunction()

# zarn_bench(name SOURCES files... [DEPS targets...])
function(zarn_bench name)
  cmake_parse_arguments(Z "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${Z_SOURCES})
  target_compile_options(bench_${name} PRIVATE ${ZARN_WARNINGS})
  target_compile_definitions(bench_${name} PRIVATE
    ZARN_BENCH_DATA_DIR="${PROJECT_SOURCE_DIR}/bench/data"
    ZARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Helpers several benchmarks share: #include "support/BenchSupport.h".
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE ${Z_DEPS} benchmark::benchmark)
endfunction()
