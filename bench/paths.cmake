zarn_bench(paths SOURCES ${CMAKE_CURRENT_LIST_DIR}/paths/PathsBench.cpp DEPS zarn_lib_paths)
