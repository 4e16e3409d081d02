# The commands that sign the relauncher for the macOS hardened runtime and
# check the result. Kept apart so that their exact form can be tested on any
# platform.
#
# relauncher_codesign_commands(IDENTITY ENTITLEMENTS BINARY SIGN VERIFY SHOW)
# sets SIGN, VERIFY and SHOW in the caller to the argument lists.
function(relauncher_codesign_commands identity entitlements binary sign verify show)
  set(command codesign --force --options runtime)
  # Notarization wants a secure timestamp; an ad-hoc signature cannot have one.
  if(NOT identity STREQUAL "-")
    list(APPEND command --timestamp)
  endif()
  list(APPEND command --entitlements ${entitlements} --sign ${identity} ${binary})
  set(${sign} ${command} PARENT_SCOPE)
  set(${verify} codesign --verify --strict --verbose=2 ${binary} PARENT_SCOPE)
  set(${show} codesign -d --entitlements - ${binary} PARENT_SCOPE)
endfunction()
