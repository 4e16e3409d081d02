# SPDX-License-Identifier: MIT
# Cross build for macOS with the pinned zig (bash scripts/setup.sh installs
# it) and Debian's llvm-14 for the Mach-O tools. CMake's own Apple platform
# files drive the build; the wrappers beside this file translate.
set(CMAKE_SYSTEM_NAME Darwin)
execute_process(COMMAND bash -c [[. "$1/env.sh" && "$zig" version]] sh ${CMAKE_CURRENT_LIST_DIR}
                OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE no_zig)
if(no_zig)
  message(FATAL_ERROR "the macOS cross compiler (zig from the npm registry) is missing: bash scripts/setup.sh "
                      "installs it; without it, cmake --workflow --preset default builds and tests for Linux alone")
endif()
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/ranlib CACHE FILEPATH "")
find_program(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-14 REQUIRED)
# Forced: a strip found earlier (llvm-strip) refuses Apple's options and strips nothing.
set(CMAKE_STRIP ${CMAKE_CURRENT_LIST_DIR}/strip CACHE FILEPATH "" FORCE)
# Any name but a path: zig brings its own SDK, and an empty one breaks
# CMake's handling of several architectures.
set(CMAKE_OSX_SYSROOT macosx CACHE STRING "")

# The signing commands run against a stand-in that records them for the tests.
set(RELAUNCHER_CODESIGN_LOG ${CMAKE_BINARY_DIR}/codesign.log)
set(RELAUNCHER_CODESIGN ${CMAKE_CURRENT_LIST_DIR}/codesign --log=${RELAUNCHER_CODESIGN_LOG})

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
