# One daemon-mode attempt against a warm test daemon (needs the test daemon jar of the tests).
if(TARGET zarn_daemon_client AND TARGET zarn_test_daemon_repo)
  zarn_bench(daemon_attempt SOURCES ${CMAKE_CURRENT_LIST_DIR}/daemon/RunAttemptBench.cpp DEPS zarn_daemon_client)
  target_compile_definitions(bench_daemon_attempt PRIVATE ZARN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(bench_daemon_attempt zarn_test_daemon_repo)
endif()
