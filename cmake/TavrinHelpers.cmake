# tavrin_module(NAME [DEPS target...] [PUBLIC_DEPS target...] [FOLDERS folder...])
# A static library from every .cpp in the calling directory, named tavrin_NAME,
# with the source root's core/ parent on the include path (#include "base/error.hpp").
# FOLDERS: subfolders whose .cpp files belong to the same library (a subfolder with a
# CMakeLists.txt of its own is a module of its own instead).
function(tavrin_module name)
  cmake_parse_arguments(M "" "" "DEPS;PUBLIC_DEPS;FOLDERS" ${ARGN})
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_folder ${M_FOLDERS})
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/*.cpp)
  endforeach()
  file(GLOB _srcs CONFIGURE_DEPENDS ${_globs})
  set(_target tavrin_${name})
  if(_srcs)
    add_library(${_target} STATIC ${_srcs})
    target_include_directories(${_target} PUBLIC ${CMAKE_SOURCE_DIR}/core)
    target_link_libraries(${_target} PUBLIC ${M_PUBLIC_DEPS} PRIVATE ${M_DEPS})
  else()
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE ${CMAKE_SOURCE_DIR}/core)
    target_link_libraries(${_target} INTERFACE ${M_PUBLIC_DEPS} ${M_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVRIN_CORE_MODULES ${_target})
endfunction()

# Where the X test server fixture (tests/peers/x11) keeps its display and logs.
set(TAVRIN_XVFB_DIR ${CMAKE_BINARY_DIR}/xvfb)

# What a test on the X test server needs: the fixture, the display file, and the one
# desktop to itself (input tests must not interleave). Every test that needs a display
# also carries the label `display`.
set(TAVRIN_XVFB_TEST_PROPERTIES
    FIXTURES_REQUIRED tavrin_xvfb RESOURCE_LOCK tavrin_xvfb
    ENVIRONMENT TAVRIN_X_DISPLAY_FILE=${TAVRIN_XVFB_DIR}/display)

# tavrin_test(NAME LABEL label [X_DISPLAY] [DEPS target...])
# One GoogleTest binary from every .cpp in the calling directory; each case becomes a CTest test.
# X_DISPLAY: every case runs on the X test server (TAVRIN_XVFB_TEST_PROPERTIES), and every
# test of the calling directory carries the label `display`.
function(tavrin_test name)
  cmake_parse_arguments(T "X_DISPLAY" "LABEL" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_target tavrin_test_${name})
  add_executable(${_target} ${_srcs})
  target_include_directories(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/core ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${_target} PRIVATE ${T_DEPS} tavrin_testing GTest::gmock GTest::gtest_main)
  if(NOT T_LABEL)
    set(T_LABEL ${name})
  endif()
  set(_extra)
  if(T_X_DISPLAY)
    set(_extra ${TAVRIN_XVFB_TEST_PROPERTIES})
    # gtest_discover_tests flattens a list of labels; the directory's labels reach the
    # discovered cases as well.
    set_property(DIRECTORY APPEND PROPERTY LABELS display)
  endif()
  # Listing the tests starts the program; on a loaded machine that can take far longer
  # than CMake's 5 s.
  gtest_discover_tests(${_target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 600 ${_extra}
    TEST_PREFIX "${name}.")
endfunction()

# Adds every immediate subdirectory of the calling directory that has a CMakeLists.txt.
function(tavrin_add_subdirectories)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()
