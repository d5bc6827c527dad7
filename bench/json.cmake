# JSON engine against RapidJSON's DOM (header-only, used by the benchmark alone) and
# std::to_chars. Measure in a Release build: cmake -B build-rel -DCMAKE_BUILD_TYPE=Release.
if(EXISTS /usr/include/rapidjson/document.h)
  zarn_bench(json SOURCES ${CMAKE_CURRENT_LIST_DIR}/json/JsonBench.cpp DEPS zarn_lib_serialization zarn_lib_json zarn_lib_numbers)
endif()
