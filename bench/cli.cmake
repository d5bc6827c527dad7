# Start-up cost of reading the command line: the option table's parse and the shell-word splitter.
zarn_bench(cli SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli/CliBench.cpp DEPS zarn_launcher)
