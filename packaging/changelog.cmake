# SPDX-License-Identifier: MIT
# Writes the Debian changelog of a native package from NEWS.md, compressed
# as Debian policy asks. Run with cmake -P, with NEWS, OUTPUT (the .gz),
# PACKAGE and MAINTAINER set.
#
# NEWS.md: each version is a "## VERSION (YYYY-MM-DD)" heading followed by
# "- " items whose continuation lines are indented.

file(STRINGS ${NEWS} lines ENCODING UTF-8)

# RFC 5322 date of noon UTC on YYYY-MM-DD (Zeller's congruence for the weekday).
function(rfc5322_date iso out)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" ok "${iso}")
  if(NOT ok)
    message(FATAL_ERROR "NEWS.md: not a YYYY-MM-DD date: ${iso}")
  endif()
  set(year ${CMAKE_MATCH_1})
  math(EXPR month "1${CMAKE_MATCH_2} - 100")
  math(EXPR day "1${CMAKE_MATCH_3} - 100")
  set(y ${year})
  set(m ${month})
  if(m LESS 3)
    math(EXPR m "${m} + 12")
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${day} + (13 * (${m} + 1)) / 5 + ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400) % 7")
  set(names Sat Sun Mon Tue Wed Thu Fri)
  list(GET names ${weekday} name)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR index "${month} - 1")
  list(GET months ${index} monthName)
  if(day LESS 10)
    set(day "0${day}")
  endif()
  set(${out} "${name}, ${day} ${monthName} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

set(text "")
set(trailer "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9-]+)\\)$")
    set(version ${CMAKE_MATCH_1})
    rfc5322_date(${CMAKE_MATCH_2} date)
    string(APPEND text "${trailer}${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${date}\n\n")
  elseif(NOT trailer STREQUAL "")
    if(line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  +(.*)$")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "NEWS.md: neither an item nor its continuation: ${line}")
    endif()
  endif()
endforeach()
if(trailer STREQUAL "")
  message(FATAL_ERROR "NEWS.md: no version heading")
endif()
string(APPEND text "${trailer}")
string(REGEX REPLACE "\n\n$" "\n" text "${text}")

get_filename_component(plain ${OUTPUT} NAME_WLE)
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(WRITE ${dir}/${plain} "${text}")
# -n: no name or time stamp, so that the package is reproducible.
execute_process(COMMAND gzip -9nf ${dir}/${plain} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed")
endif()
