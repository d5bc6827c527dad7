# The pull reader skipping and reading keys and strings of whole documents, beside the DOM
# parser of lib/json.
zarn_bench(jsonpull SOURCES ${CMAKE_CURRENT_LIST_DIR}/jsonpull/PullReaderBench.cpp DEPS zarn_lib_jsonpull zarn_lib_json)
