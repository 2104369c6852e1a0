quorrel_fuzz(time_text_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_text.cpp DEPS quorrel_timeutil)
