# SPDX-License-Identifier: MIT
# The commands that sign the relauncher for the macOS hardened runtime and
# check the result.
#
# relauncher_codesign_commands(IDENTITY ENTITLEMENTS BINARY SIGN VERIFY SHOW)
# sets SIGN, VERIFY and SHOW in the caller to the argument lists.
if(NOT DEFINED RELAUNCHER_CODESIGN)
  set(RELAUNCHER_CODESIGN codesign)
endif()
function(relauncher_codesign_commands identity entitlements binary sign verify show)
  set(command ${RELAUNCHER_CODESIGN} --force --options runtime)
  # Notarization wants a secure timestamp; an ad-hoc signature cannot have one.
  if(NOT identity STREQUAL "-")
    list(APPEND command --timestamp)
  endif()
  list(APPEND command --entitlements ${entitlements} --sign ${identity} ${binary})
  set(${sign} ${command} PARENT_SCOPE)
  set(${verify} ${RELAUNCHER_CODESIGN} --verify --strict --verbose=2 ${binary} PARENT_SCOPE)
  set(${show} ${RELAUNCHER_CODESIGN} -d --entitlements - ${binary} PARENT_SCOPE)
endfunction()
