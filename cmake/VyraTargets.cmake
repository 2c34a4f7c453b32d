# Helpers that keep the per-folder CMake files to one line each.

# One static library per src/ folder: every .cpp in the folder (and its
# platform subfolders) belongs to it.
function(vyra_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${VYRA_GENERATED_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A folder whose code is still to come.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VYRA_LIBRARIES ${name})
endfunction()

# Every library of ours, for fuzz targets and benchmarks.
function(vyra_all_libraries out)
  get_property(libraries GLOBAL PROPERTY VYRA_LIBRARIES)
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()

# One GoogleTest binary per tests/ folder from its *_test.cpp files, labelled
# for CTest (unit, integration, gui). LOCK names a resource the suite's tests
# hold one at a time (fixed ports of a test peer).
function(vyra_add_test_suite name label)
  cmake_parse_arguments(ARG "" "LOCK" "LIBS;ENV;SOURCES;EXCLUDE" ${ARGN})
  # Every *_test.cpp of the folder, or the SOURCES given; EXCLUDE names
  # files another suite of the folder takes.
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${label} ENVIRONMENT "VYRA_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENV}"
    ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()

# The test peers of tests/peers: one static library for the suites that
# talk to them (header-only peers need nothing).
function(vyra_add_test_peers name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
  else()
    add_library(${name} INTERFACE)
  endif()
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/tests)
  if(sources)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# One Qt Test program of the window, run offscreen and labelled gui.
function(vyra_add_qt_test name source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VYRA_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
