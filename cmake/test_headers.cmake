# SPDX-License-Identifier: MIT
# Makes the tests' generated headers (messages.hpp, rejected.hpp,
# vocabulary.hpp) at build time for TARGET, which finds them on its include
# path: one program, tests/runs/generate.py, writes them all of their homes,
# src/messages.json, tests/runs/rejected.json and tests/runs/vocabulary.py,
# which the Python side reads too.
function(relauncher_test_headers target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(runs ${PROJECT_SOURCE_DIR}/tests/runs)
  set(outputs ${dir}/messages.hpp ${dir}/rejected.hpp ${dir}/vocabulary.hpp)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${runs}/generate.py --out ${dir}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/messages.json ${runs}/rejected.json ${runs}/generate.py ${runs}/messages.py
            ${runs}/rejected.py ${runs}/vocabulary.py ${runs}/messages.hpp.in ${runs}/rejected.hpp.in
            ${runs}/vocabulary.hpp.in
    COMMENT "Making the tests' headers (tests/runs/generate.py)"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
