# SPDX-License-Identifier: MIT
# How the relauncher is linked, hardened and installed on Linux.
#
# Linux ships two executables, as small process tools do: relauncher,
# dynamic and hardened as distributions build theirs, depending on the C
# library only, for a distribution package; relauncher-static, with no shared
# library at all, to bundle with an application, since it runs wherever the
# application runs, whatever the C library there.

# Leave out what the static C++ library brings and nothing uses.
foreach(target ${RELAUNCHER_PROGRAM})
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
endforeach()
target_link_options(relauncher PRIVATE -Wl,--gc-sections)
# --as-needed: clang names the maths library for the C++ library's sake.
target_link_options(relauncher PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed)

# A sanitizer runtime cannot be linked statically, and brings its own checks.
if(RELAUNCHER_SANITIZE)
  set(RELAUNCHER_HARDENED OFF)
else()
  set(RELAUNCHER_HARDENED ON)
endif()
if(RELAUNCHER_HARDENED)
  set_target_properties(${RELAUNCHER_PROGRAM} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  foreach(target ${RELAUNCHER_PROGRAM})
    target_compile_options(${target} PRIVATE
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
      -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  endforeach()
  set(relro -Wl,-z,relro -Wl,-z,now)
  target_link_options(relauncher PRIVATE -pie ${relro})

  add_executable(relauncher-static)
  target_link_libraries(relauncher-static PRIVATE relauncher_main)
  set_target_properties(relauncher-static PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # Not -static-pie: packaging tools take that for a shared library.
  target_link_options(relauncher-static PRIVATE -static -Wl,--gc-sections ${relro})
endif()

install(TARGETS relauncher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET relauncher-static)
  install(TARGETS relauncher-static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# No LaunchServices here: the companion is built for its test alone, which
# puts a stand-in opener at this fixed path.
set_target_properties(relauncher-open PROPERTIES EXCLUDE_FROM_ALL ON)
set(RELAUNCHER_TEST_OPENER ${CMAKE_BINARY_DIR}/opener/open)
target_compile_definitions(relauncher-open PRIVATE RELAUNCHER_OPENER="${RELAUNCHER_TEST_OPENER}")

# The tests run the binary in Linux pid namespaces.
set(RELAUNCHER_TEST_FOLDER tests)
