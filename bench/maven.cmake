# Every POM of /usr/share/maven-repo read into projects, against a bare expat parse of the same
# texts with handlers that do nothing (the floor), in one run.
pkg_check_modules(ZARN_MAVEN_BENCH_EXPAT REQUIRED IMPORTED_TARGET expat)
zarn_bench(maven SOURCES ${CMAKE_CURRENT_LIST_DIR}/maven/PomBench.cpp
           DEPS zarn_resolver_maven PkgConfig::ZARN_MAVEN_BENCH_EXPAT)
