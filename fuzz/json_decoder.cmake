quorrel_fuzz(json_decoder_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_decoder.cpp DEPS quorrel_json
             quorrel_usecase_auth quorrel_usecase_counter)
