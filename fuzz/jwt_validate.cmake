quorrel_fuzz(jwt_validate SOURCES ${CMAKE_CURRENT_LIST_DIR}/jwt_validate.cpp DEPS quorrel_jwt quorrel_json)
