# SPDX-License-Identifier: MIT
# Runs lintian on the .deb in PACKAGES (made by the install_and_package
# test) and fails on any error or warning; lesser tags are shown too. Run
# with cmake -P, LINTIAN and PACKAGES set.
if(NOT LINTIAN)
  message(FATAL_ERROR "lintian is missing; bash scripts/setup.sh installs it")
endif()
file(GLOB debs ${PACKAGES}/*.deb)
list(LENGTH debs ndebs)
if(NOT ndebs EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${PACKAGES}, got: ${debs}")
endif()
execute_process(COMMAND ${LINTIAN} --fail-on error,warning --display-level ">=pedantic" --info ${debs}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian: errors or warnings in ${debs}")
endif()
