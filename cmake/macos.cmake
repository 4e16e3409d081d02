# SPDX-License-Identifier: MIT
# How the relauncher is signed and installed on macOS: signed for the
# hardened runtime as it is built, and installed as signed.
include(${CMAKE_CURRENT_LIST_DIR}/Codesign.cmake)

# The stack protector, asked for by name: Apple's clang turns it on by
# default and zig does not, so without this the cross-built binary would
# lack what a Mac's build has. The strong form, as on Linux.
foreach(target ${RELAUNCHER_PROGRAM} relauncher-open)
  target_compile_options(${target} PRIVATE -fstack-protector-strong)
endforeach()

set(RELAUNCHER_SIGN_IDENTITY "-" CACHE STRING "codesign identity; - signs ad hoc")
relauncher_codesign_commands("${RELAUNCHER_SIGN_IDENTITY}" ${CMAKE_SOURCE_DIR}/macos/relauncher.entitlements
                             $<TARGET_FILE:relauncher> sign verify show)
add_custom_command(TARGET relauncher POST_BUILD
  COMMAND ${sign}
  COMMAND ${verify}
  COMMAND ${show}
  COMMENT "Signing relauncher for the hardened runtime"
  VERBATIM)

# The companion likewise; in the cross build its own log, so that each
# signing can be checked.
block()
  if(DEFINED RELAUNCHER_CODESIGN_LOG)
    string(REPLACE "--log=${RELAUNCHER_CODESIGN_LOG}" "--log=${RELAUNCHER_CODESIGN_LOG}.open" RELAUNCHER_CODESIGN
           "${RELAUNCHER_CODESIGN}")
  endif()
  relauncher_codesign_commands("${RELAUNCHER_SIGN_IDENTITY}" ${CMAKE_SOURCE_DIR}/macos/relauncher.entitlements
                               $<TARGET_FILE:relauncher-open> sign verify show)
  add_custom_command(TARGET relauncher-open POST_BUILD
    COMMAND ${sign}
    COMMAND ${verify}
    COMMAND ${show}
    COMMENT "Signing relauncher-open for the hardened runtime"
    VERBATIM)
endblock()

# As signed: install(TARGETS) would strip on --install --strip or in
# CPack, and stripping after the signature breaks it.
install(PROGRAMS $<TARGET_FILE:relauncher> $<TARGET_FILE:relauncher-open> DESTINATION ${CMAKE_INSTALL_BINDIR})

# tests/macos reads the cross-built binaries, or on a Mac checks the
# signature; what signals a process needs Linux's pid namespaces.
set(RELAUNCHER_TEST_FOLDER tests/macos)
