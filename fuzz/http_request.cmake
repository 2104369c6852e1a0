quorrel_fuzz(http_request_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_request.cpp DEPS quorrel_web)
