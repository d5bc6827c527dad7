# The progress display's cost: one refresh with many entries, and simulated downloads with the
# display on (output to a pseudo-terminal) against a logger that does nothing.
find_package(ZLIB REQUIRED)
zarn_bench(progress SOURCES ${CMAKE_CURRENT_LIST_DIR}/progress/ProgressBench.cpp
           DEPS zarn_resolver_progress ZLIB::ZLIB)

# Real downloads through the engine over the loopback test server, display on against off.
# Needs the engine and the server's C++ side (built with the tests).
if(TARGET zarn_test_httpd AND TARGET zarn_resolver_download)
  zarn_bench(progress_download SOURCES ${CMAKE_CURRENT_LIST_DIR}/progress/DownloadDisplayBench.cpp
             DEPS zarn_resolver_download zarn_resolver_progress zarn_test_httpd)
endif()
