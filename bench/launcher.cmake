# Start-up overhead of the launcher: zarn in no-daemon mode with a cached classpath against
# starting the same child command directly.
zarn_bench(launcher_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher/startup.cpp DEPS zarn_launcher)
add_dependencies(bench_launcher_startup zarn)
target_compile_definitions(bench_launcher_startup PRIVATE ZARN_EXE="$<TARGET_FILE:zarn>")
