quorrel_fuzz(pg_wall_time SOURCES ${CMAKE_CURRENT_LIST_DIR}/pg_wall_time.cpp DEPS quorrel_pg)
