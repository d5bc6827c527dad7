# The download engine against `curl --parallel` over the loopback test server. The server's
# C++ side (zarn_test_httpd) is built with the tests: configure with ZARN_TESTS on (the
# default), or this benchmark is left out.
if(TARGET zarn_test_httpd)
  zarn_bench(download SOURCES ${CMAKE_CURRENT_LIST_DIR}/download/DownloadBench.cpp
             DEPS zarn_resolver_download zarn_test_httpd)
endif()
# One fetch of a list of URLs through the cache as a process of its own, which
# bench/download/versus_curl.sh times against curl on lighttpd; needs no test server.
zarn_bench(download_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/download/FetchList.cpp
           DEPS zarn_resolver_download zarn_resolver_cache)
