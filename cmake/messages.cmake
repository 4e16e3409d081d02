# SPDX-License-Identifier: MIT
# The program's texts.hpp, made of src/messages.json, the one home of the
# relauncher's fixed texts: relauncher_texts_header(DATA OUTPUT) writes it
# at configure time, so that static analysis finds it after a configure
# alone, and in CMake, so that building the program needs no Python. The
# tests' headers have their own generator (cmake/test_headers.cmake).

# A C++ string literal of TEXT.
function(relauncher_cxx_literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The names of the members of SECTION, sorted: CMake's JSON reader keeps
# an object's members in name order, not in the file's.
function(relauncher_json_names json section out)
  string(JSON count LENGTH "${json}" ${section})
  set(names "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${json}" ${section} ${i})
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(relauncher_texts_header data output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${data})
  file(READ ${data} json)
  relauncher_json_names("${json}" texts names)
  set(body "")
  foreach(name IN LISTS names)
    string(JSON text GET "${json}" texts ${name})
    relauncher_cxx_literal("${text}" literal)
    string(APPEND body "constexpr std::string_view ${name} = ${literal};\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} @ONLY CONTENT
"// Made by the build of src/messages.json (cmake/messages.cmake): edit that.
// Each text is a whole string literal, so its data() ends in a NUL.
#pragma once

#include <string_view>

namespace texts {

@body@
}  // namespace texts
")
endfunction()
