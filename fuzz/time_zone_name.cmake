quorrel_fuzz(time_zone_name_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_zone_name.cpp
             DEPS quorrel_entities)
