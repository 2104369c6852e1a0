quorrel_fuzz(auth_header SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_header.cpp DEPS quorrel_middleware_auth)
