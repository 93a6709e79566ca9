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

# pulx_tests(<folder> SOURCES ... DEPENDS ... [EXECUTABLE <name>] [LABEL <label>]
#            [FILTER <gtest filter>] [SERIAL <gtest filter>])
# One GoogleTest executable per library (test_<folder>, or the name given);
# every test case is registered with CTest.  Tests run in their own build
# folder and find the shared data through the environment variables set
# here.  LABEL gui marks tests that need a display: test.sh runs them under
# a virtual X server, and LeakSanitizer is told about the toolkit's own
# allocations that live until the process ends.  FILTER registers only the
# tests it matches (the others can be registered with other properties).
# SERIAL names the tests that must run alone (they move the display's one
# pointer): they are registered apart, with RUN_SERIAL.
function(pulx_tests name)
  cmake_parse_arguments(ARG "" "EXECUTABLE;LABEL;FILTER;SERIAL" "SOURCES;DEPENDS" ${ARGN})
  set(exe test_${name})
  if(ARG_EXECUTABLE)
    set(exe ${ARG_EXECUTABLE})
  endif()
  add_executable(${exe} ${ARG_SOURCES})
  target_link_libraries(${exe} PRIVATE pulx_${name} ${ARG_DEPENDS}
                        GTest::gtest GTest::gtest_main)
  # GoogleTest's EXPECT macros inside an unbraced if/else trip this warning.
  target_compile_options(${exe} PRIVATE -Wno-dangling-else)
  target_compile_definitions(${exe} PRIVATE
    PULX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PULX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(env "PULX_SOURCE_DIR=${CMAKE_SOURCE_DIR};PULX_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_LABEL STREQUAL "gui")
    string(APPEND env ";LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/lsan/toolkit.supp")
  endif()
  set(filter "*")
  if(ARG_FILTER)
    set(filter "${ARG_FILTER}")
  endif()
  if(ARG_SERIAL)
    if(filter MATCHES "-")
      string(APPEND filter ":${ARG_SERIAL}")
    else()
      string(APPEND filter "-${ARG_SERIAL}")
    endif()
    set(serial_labels)
    if(ARG_LABEL)
      set(serial_labels LABELS ${ARG_LABEL})
    endif()
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${ARG_SERIAL}"
      PROPERTIES ENVIRONMENT "${env}" ${serial_labels} RUN_SERIAL TRUE)
  endif()
  if(ARG_LABEL)
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${filter}"
      PROPERTIES ENVIRONMENT "${env}" LABELS ${ARG_LABEL})
  else()
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${filter}"
      PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()
