quorrel_fuzz(trusted_proxies SOURCES ${CMAKE_CURRENT_LIST_DIR}/trusted_proxies.cpp DEPS quorrel_web)
