# The progress display's cost: one refresh with many entries, and simulated downloads with the
# display on (output to a pseudo-terminal) against a logger that does nothing.
find_package(ZLIB REQUIRED)
zarn_bench(progress SOURCES ${CMAKE_CURRENT_LIST_DIR}/progress/ProgressBench.cpp
           DEPS zarn_resolver_progress ZLIB::ZLIB)
