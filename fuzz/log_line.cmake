quorrel_fuzz(log_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_line.cpp DEPS quorrel_logging quorrel_json)
