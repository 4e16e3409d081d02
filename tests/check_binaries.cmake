# The two Linux executables are what they say: relauncher a hardened PIE
# (full RELRO, bound at start, stack protector) that needs the C library
# alone, relauncher-static one that needs no shared library at all. Run
# with cmake -P, DYNAMIC and STATIC (the two files) set.
function(elf_info binary option out)
  execute_process(COMMAND readelf -W ${option} ${binary} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf ${option} ${binary} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}:\n${text}")
  endif()
endfunction()

elf_info(${DYNAMIC} -h header)
expect("${header}" "Type: +DYN" "${DYNAMIC} is not position-independent")
elf_info(${DYNAMIC} -d dynamic)
expect("${dynamic}" "FLAGS_1.*NOW.*PIE" "${DYNAMIC} is not a PIE bound at start")
expect("${dynamic}" "\\(BIND_NOW\\)|FLAGS\\) +BIND_NOW" "${DYNAMIC} lacks BIND_NOW")
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
expect("${needed}" "^[^;]*\\[libc\\.so\\.6\\];[^;]*\\[ld-linux-x86-64\\.so\\.2\\]$"
       "${DYNAMIC} needs more than the C library")
elf_info(${DYNAMIC} -l segments)
expect("${segments}" "GNU_RELRO" "${DYNAMIC} has no RELRO segment")
elf_info(${DYNAMIC} --dyn-syms symbols)
expect("${symbols}" "__stack_chk_fail" "${DYNAMIC} has no stack protector")

if(STATIC)
  elf_info(${STATIC} -l segments)
  if(segments MATCHES "INTERP")
    message(FATAL_ERROR "${STATIC} asks for a program interpreter:\n${segments}")
  endif()
  elf_info(${STATIC} -d dynamic)
  if(dynamic MATCHES "NEEDED")
    message(FATAL_ERROR "${STATIC} needs shared libraries:\n${dynamic}")
  endif()
  expect("${segments}" "GNU_RELRO" "${STATIC} has no RELRO segment")
endif()
message(STATUS "${DYNAMIC}: hardened PIE on the C library; ${STATIC}: no shared libraries")
