# Shared build settings and helper functions for Quorrel's modules.

add_compile_options(-Wall -Wextra -Werror)
# Asio's coroutine support must be visible to clang-based tools as well as to g++.
add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT=1 BOOST_ASIO_HAS_STD_COROUTINE=1 BOOST_ASIO_NO_DEPRECATED=1)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fcoroutines)
  # g++ 12's optimiser reports overlaps and uninitialised reads inside libstdc++'s own string and
  # variant code that cannot happen (GCC bugs 105329 and 107138); they only appear with -O2 and
  # above, so optimised builds leave these two checks to the debug builds.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-restrict$<SEMICOLON>-Wno-maybe-uninitialized>)
endif()

if(QUORREL_SANITIZE OR QUORREL_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUORREL_FUZZ)
  # The fuzz preset compiles with -O1 and line tables only (enough for symbolised crash reports):
  # about a fifth faster to build than -O2 -g, and the test command builds this tree from scratch.
  # clang 14 cannot assemble coroutines built with both coverage and -fsanitize=function ("Cannot
  # represent a difference across sections"), so that one UBSan check is left out here.
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize=function)
endif()

# quorrel_library(<name> SOURCES <files...> [DEPS <targets...>])
# A static library whose headers are included by their path from the repository root.
function(quorrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# quorrel_test(<name> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>] [ONE_PROCESS])
# A GoogleTest executable registered with CTest, one CTest entry per test case. ONE_PROCESS
# registers the whole executable as one entry instead, for suites whose fixture is costly to set
# up and is shared by all their cases.
function(quorrel_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}"
                         ENVIRONMENT "QUORREL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  else()
    include(GoogleTest)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}"
                         ENVIRONMENT "QUORREL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()

# quorrel_fuzz(<name> SOURCES <files...> [DEPS <targets...>])
# A libFuzzer target; CTest runs it briefly as a smoke test, long campaigns are run by hand.
function(quorrel_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(quorrel-fuzz ${name})
  add_test(NAME ${name}.smoke COMMAND ${name} -max_total_time=5 -rss_limit_mb=2048
                                  -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}-)
endfunction()
