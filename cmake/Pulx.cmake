# Helpers shared by the subsystem folders.

# pulx_library(<folder> SOURCES ... DEPENDS ...)
# Builds the static library pulx_<folder>; the repository root is the
# include root, so headers are included as "core/io_units.h".
function(pulx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(pulx_${name} STATIC ${ARG_SOURCES})
  target_include_directories(pulx_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(pulx_${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# pulx_tests(<folder> SOURCES ... DEPENDS ...)
# One GoogleTest executable per library; every test case is registered
# with CTest.  Tests run in their own build folder and find the shared
# data through the environment variables set here.
function(pulx_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE pulx_${name} ${ARG_DEPENDS}
                        GTest::gtest GTest::gtest_main)
  # GoogleTest's EXPECT macros inside an unbraced if/else trip this warning.
  target_compile_options(test_${name} PRIVATE -Wno-dangling-else)
  target_compile_definitions(test_${name} PRIVATE
    PULX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PULX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "PULX_SOURCE_DIR=${CMAKE_SOURCE_DIR};PULX_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
