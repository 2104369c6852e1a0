quorrel_fuzz(dotenv_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/dotenv_parse.cpp DEPS quorrel_dotenv)
