quorrel_fuzz(header_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/header_list.cpp DEPS quorrel_web)
