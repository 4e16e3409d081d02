# SPDX-License-Identifier: MIT
# Makes the tests' rejected.hpp of tests/runs/rejected.json, the one home of the
# rejected command lines, at build time for TARGET, which finds it on its
# include path (rejected.py beside it writes it; the table of whole runs reads
# the file itself).
function(relauncher_test_rejected target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(output ${dir}/rejected.hpp)
  # Nothing orders this before messages.hpp, which makes the folder too.
  file(MAKE_DIRECTORY ${dir})
  set(source ${PROJECT_SOURCE_DIR}/tests/runs)
  add_custom_command(OUTPUT ${output}
    COMMAND ${Python3_EXECUTABLE} ${source}/rejected.py --template ${source}/rejected.hpp.in --out ${output}
    DEPENDS ${source}/rejected.json ${source}/rejected.py ${source}/rejected.hpp.in
    COMMENT "Making the tests' rejected.hpp of tests/runs/rejected.json"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
