# One daemon-mode attempt against a warm test daemon (the test daemon jar comes with the tests).
if(ZARN_TESTS)
  zarn_bench(daemon_attempt SOURCES ${CMAKE_CURRENT_LIST_DIR}/daemon/RunAttemptBench.cpp DEPS zarn_daemon_client)
  target_compile_definitions(bench_daemon_attempt PRIVATE ZARN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(bench_daemon_attempt zarn_test_daemon_repo)
endif()
