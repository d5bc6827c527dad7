# Number texts: shortest digits of doubles and floats, and decimal texts read back, beside the
# standard library's std::to_chars and std::from_chars.
zarn_bench(numbers SOURCES ${CMAKE_CURRENT_LIST_DIR}/numbers/NumbersBench.cpp DEPS zarn_lib_numbers)
