# SPDX-License-Identifier: MIT
# What a macOS build targets, read before project(), which takes it from the
# cache: x86-64 unless told otherwise, and macOS 11 at the oldest.
option(RELAUNCHER_UNIVERSAL "macOS: build one binary for x86_64 and arm64" OFF)
if(RELAUNCHER_UNIVERSAL)
  set(CMAKE_OSX_ARCHITECTURES "x86_64;arm64" CACHE STRING "macOS target architectures" FORCE)
elseif(RELAUNCHER_UNIVERSAL_WAS_ON)
  # Switched off in an existing build folder: undo what ON forced.
  set(CMAKE_OSX_ARCHITECTURES "x86_64" CACHE STRING "macOS target architectures" FORCE)
else()
  set(CMAKE_OSX_ARCHITECTURES "x86_64" CACHE STRING "macOS target architectures")
endif()
set(RELAUNCHER_UNIVERSAL_WAS_ON ${RELAUNCHER_UNIVERSAL} CACHE INTERNAL "")
# macOS 11 is the first release on both architectures; docs/building.md says more.
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0 CACHE STRING "Oldest macOS the relauncher runs on")
