# varnek_library(<name> [DEPS <targets>...])
# A library made of every .cpp in the calling directory; headers are included
# from the project root ("data/point_set.h") in the build tree, and from the
# installed include/varnek tree (see VarnekInstall.cmake) once installed.
function(varnek_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# varnek_tests(<name> DEPS <targets>...)
# One GoogleTest executable made of every *_test.cpp in the calling directory.
function(varnek_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VARNEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VARNEK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  # Suites named Threads... run work on several threads: labelled "threads"
  # (not "unit"), the tests the ThreadSanitizer build runs.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-Threads*"
    PROPERTIES LABELS unit)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "Threads*"
    PROPERTIES LABELS threads)
endfunction()
