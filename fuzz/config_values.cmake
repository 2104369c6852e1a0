quorrel_fuzz(config_values SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_values.cpp DEPS quorrel_config quorrel_fs)
