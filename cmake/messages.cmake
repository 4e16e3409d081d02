# SPDX-License-Identifier: MIT
# C++ headers made of src/messages.json, the one home of the relauncher's
# fixed texts.
#
# include()d: relauncher_texts_header(DATA OUTPUT) writes the program's
# texts.hpp, at configure time, so that static analysis finds it after a
# configure alone. Run with cmake -P, DATA, TEMPLATE and OUTPUT set: writes
# the tests' messages.hpp, TEMPLATE with @MESSAGES@ replaced by the
# messages as constants or functions.

# A C++ string literal of TEXT.
function(relauncher_cxx_literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The names of the members of SECTION, in their order.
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

# One message of the tests: a constant, or with {NAME}s a function of them.
# Joined as strings, not lists: a text may hold brackets.
function(relauncher_test_message json name out)
  string(JSON form GET "${json}" messages ${name})
  set(joined "")
  set(params "")
  set(literal "")
  while(NOT form STREQUAL "")
    if(form MATCHES "^([^{]*)\\{([A-Za-z]+)\\}(.*)$")
      string(APPEND literal "${CMAKE_MATCH_1}")
      set(field ${CMAKE_MATCH_2})
      set(form "${CMAKE_MATCH_3}")
      string(TOUPPER ${field} upper)
      if(field STREQUAL upper)
        if(NOT literal STREQUAL "")
          relauncher_cxx_literal("${literal}" quoted)
          string(APPEND joined " + ${quoted}")
          set(literal "")
        endif()
        string(TOLOWER ${field} param)
        string(APPEND joined " + ${param}")
        string(APPEND params ", const std::string& ${param}")
      else()
        string(JSON text GET "${json}" texts ${field})
        string(APPEND literal "${text}")
      endif()
    else()
      string(APPEND literal "${form}")
      set(form "")
    endif()
  endwhile()
  if(NOT literal STREQUAL "")
    relauncher_cxx_literal("${literal}" quoted)
    string(APPEND joined " + ${quoted}")
  endif()
  string(SUBSTRING "${joined}" 3 -1 joined)
  if(params STREQUAL "")
    set(${out} "inline const std::string ${name} = ${joined};\n" PARENT_SCOPE)
  else()
    string(SUBSTRING "${params}" 2 -1 params)
    set(${out} "inline std::string ${name}(${params}) { return ${joined}; }\n" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED TEMPLATE)
  file(READ ${DATA} json)
  relauncher_json_names("${json}" messages names)
  set(MESSAGES "")
  foreach(name IN LISTS names)
    relauncher_test_message("${json}" ${name} line)
    string(APPEND MESSAGES "${line}")
  endforeach()
  configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
endif()

# Makes the tests' messages.hpp at build time for TARGET, which finds it on
# its include path.
function(relauncher_test_messages target)
  set(data ${PROJECT_SOURCE_DIR}/src/messages.json)
  set(template ${PROJECT_SOURCE_DIR}/tests/runs/messages.hpp.in)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/messages.hpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DDATA=${data} -DTEMPLATE=${template} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/messages.cmake
    DEPENDS ${data} ${template} ${PROJECT_SOURCE_DIR}/cmake/messages.cmake
    COMMENT "Making the tests' messages.hpp of src/messages.json"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
endfunction()
