quorrel_fuzz(idempotency_key SOURCES ${CMAKE_CURRENT_LIST_DIR}/idempotency_key.cpp
             DEPS quorrel_middleware_idempotency)
