# SPDX-License-Identifier: MIT
# The version string is in the binary, once in each architecture's slice,
# for what(1) and strings(1). Run with cmake -P, BINARY, VERSION and SLICES
# (how many architectures the file holds) set.
file(STRINGS ${BINARY} idents REGEX "@\\(#\\)relauncher")
list(LENGTH idents count)
if(count LESS SLICES)
  message(FATAL_ERROR "${BINARY}: ${count} ident strings, expected one in each of ${SLICES} slices: ${idents}")
endif()
foreach(ident IN LISTS idents)
  if(NOT ident STREQUAL "@(#)relauncher ${VERSION}")
    message(FATAL_ERROR "${BINARY}: \"${ident}\", not \"@(#)relauncher ${VERSION}\"")
  endif()
endforeach()
message(STATUS "${BINARY}: @(#)relauncher ${VERSION} in ${count} of ${SLICES} slices")
