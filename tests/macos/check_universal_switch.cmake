# SPDX-License-Identifier: MIT
# Configures one scratch build folder step by step and reads the
# architectures it would build: RELAUNCHER_UNIVERSAL switched on and then
# off again in the same folder must give x86_64 alone, while a list chosen
# by hand with the option off is kept. Run with cmake -P, SOURCE_DIR,
# BINARY_DIR (the scratch folder) and TOOLCHAIN set.
file(REMOVE_RECURSE ${BINARY_DIR})
# Each step: the option given, then the architectures expected after it.
set(steps
  "-DRELAUNCHER_UNIVERSAL=ON x86_64,arm64"
  "-DRELAUNCHER_UNIVERSAL=OFF x86_64"
  "-DCMAKE_OSX_ARCHITECTURES=arm64 arm64")
foreach(step IN LISTS steps)
  string(REPLACE " " ";" step "${step}")
  list(POP_FRONT step option)
  string(REPLACE "," ";" step "${step}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} --toolchain ${TOOLCHAIN}
                          -DRELAUNCHER_TESTS=OFF ${option}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring with ${option} failed")
  endif()
  load_cache(${BINARY_DIR} READ_WITH_PREFIX cached_ CMAKE_OSX_ARCHITECTURES)
  if(NOT cached_CMAKE_OSX_ARCHITECTURES STREQUAL step)
    message(FATAL_ERROR "after ${option}: architectures ${cached_CMAKE_OSX_ARCHITECTURES}, want ${step}")
  endif()
  message(STATUS "after ${option}: ${step}")
endforeach()
file(REMOVE_RECURSE ${BINARY_DIR})
