# The macOS build signs with exactly these commands. Run with cmake -P.
include(${SOURCE_DIR}/cmake/Codesign.cmake)

function(expect what got want)
  if(NOT "${got}" STREQUAL "${want}")
    message(FATAL_ERROR "${what}:\n got  ${got}\n want ${want}")
  endif()
endfunction()

relauncher_codesign_commands("-" /src/macos/relauncher.entitlements /b/relauncher sign verify show)
expect("ad-hoc signing" "${sign}"
  "codesign;--force;--options;runtime;--entitlements;/src/macos/relauncher.entitlements;--sign;-;/b/relauncher")
expect("verification" "${verify}" "codesign;--verify;--strict;--verbose=2;/b/relauncher")
expect("entitlement display" "${show}" "codesign;-d;--entitlements;-;/b/relauncher")

relauncher_codesign_commands("Developer ID Application: Example (TEAM123)" /e.plist /b/relauncher sign verify show)
expect("Developer ID signing" "${sign}"
  "codesign;--force;--options;runtime;--timestamp;--entitlements;/e.plist;--sign;Developer ID Application: Example (TEAM123);/b/relauncher")
message(STATUS "codesign commands as intended")
