# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# Writes the copy of a guide that ships: a relative link to a guide that
# ships too names it as installed (SUFFIX: .gz where compressed), and any
# other relative link, to a file only the source has, becomes its text and
# where that file is in the source. Run with cmake -P, INPUT (a file of
# docs/), OUTPUT, SHIPPED (the names of docs/ that ship) and SUFFIX set.
file(READ ${INPUT} text)
get_filename_component(docs ${INPUT} DIRECTORY)
get_filename_component(root ${docs} DIRECTORY)
string(REGEX MATCHALL "\\[[^]\n]*\\]\\([^) \n]+\\)" links "${text}")
list(REMOVE_DUPLICATES links)
foreach(link IN LISTS links)
  string(REGEX MATCH "^\\[(.*)\\]\\(([^)#]*)(#[^)]*)?\\)$" _ "${link}")
  set(label "${CMAKE_MATCH_1}")
  set(file "${CMAKE_MATCH_2}")
  set(anchor "${CMAKE_MATCH_3}")
  if(file STREQUAL "" OR file MATCHES "^[a-z]+:")
    continue()  # within the guide, or another site
  endif()
  get_filename_component(target ${docs}/${file} ABSOLUTE)
  file(RELATIVE_PATH path ${root} ${target})
  get_filename_component(name ${file} NAME)
  if(path STREQUAL "docs/${name}" AND name IN_LIST SHIPPED)
    set(shipped "[${label}](${name}${SUFFIX}${anchor})")
  else()
    string(FIND "${label}" "${path}" named)
    if(named EQUAL -1)
      set(shipped "${label} (`${path}` in the relauncher's source)")
    else()
      set(shipped "${label} (in the relauncher's source)")
    endif()
  endif()
  string(REPLACE "${link}" "${shipped}" text "${text}")
endforeach()
file(WRITE ${OUTPUT} "${text}")
