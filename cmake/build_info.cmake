# Writes build_info.h: the source branch, commit and commit date of the
# build, read from git when the build is configured (empty outside a
# checkout). Only a changed header makes its one user compile again.
find_package(Git QUIET)
set(VYN_GIT_BRANCH "")
set(VYN_GIT_COMMIT "")
set(VYN_GIT_MESSAGE "")
set(VYN_GIT_DATE "0")
set(VYN_GIT_COUNT "0")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE VYN_GIT_BRANCH
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%H
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE VYN_GIT_COMMIT
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%s
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE VYN_GIT_MESSAGE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE VYN_GIT_DATE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE VYN_GIT_COUNT
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT VYN_GIT_DATE MATCHES "^[0-9]+$")
    set(VYN_GIT_DATE "0")
  endif()
  if(NOT VYN_GIT_COUNT MATCHES "^[0-9]+$")
    set(VYN_GIT_COUNT "0")
  endif()
endif()
string(TIMESTAMP VYN_BUILD_DATE "%Y-%m-%dT%H:%M:%S" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/build_info.h.tmp
"// Generated when the build is configured; do not edit.
#pragma once
#define VYN_GIT_BRANCH R\"vyn_git(${VYN_GIT_BRANCH})vyn_git\"
#define VYN_GIT_COMMIT \"${VYN_GIT_COMMIT}\"
#define VYN_GIT_MESSAGE R\"vyn_git(${VYN_GIT_MESSAGE})vyn_git\"
#define VYN_GIT_DATE ${VYN_GIT_DATE}
#define VYN_GIT_COUNT ${VYN_GIT_COUNT}
#define VYN_BUILD_DATE \"${VYN_BUILD_DATE}\"
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different
  ${CMAKE_BINARY_DIR}/build_info.h.tmp ${CMAKE_BINARY_DIR}/generated/build_info.h)
