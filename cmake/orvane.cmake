# Helpers that give every directory the same shape:
#   orvane_library(<dir-name> SOURCES ... DEPS ...)  -> static library orvane_<dir-name>
#   orvane_test(<name> SOURCES ... DEPS ...)         -> GoogleTest executable, registered with CTest

set(ORVANE_WARNINGS -Wall -Wextra)

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=${ORVANE_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ORVANE_SANITIZE})
endif()

function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A directory with headers only (or not started yet).
    add_library(orvane_${name} INTERFACE)
    target_include_directories(orvane_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(orvane_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(orvane_${name} STATIC ${ARG_SOURCES})
  target_include_directories(orvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(orvane_${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(orvane_${name} PUBLIC ${ARG_DEPS})
endfunction()

function(orvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVANE_TEST_TMP="${PROJECT_BINARY_DIR}/test-tmp")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
