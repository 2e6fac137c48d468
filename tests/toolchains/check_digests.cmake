cmake_minimum_required(VERSION 3.25)
# Runs planefx_digests on the built modules and compares each module's
# digest, and that of the portable mathematics, with its line in the
# expected file.
# Usage: cmake -DPROGRAM=exe [-DEMULATOR=wine] -DMODULE_DIR=dir -DMODULES=a,b
#              -DEXPECTED=file -P this-file
# (an emulator with arguments has them after commas: node,--flag)
string(REPLACE "," ";" modules "${MODULES}")
string(REPLACE "," ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${MODULE_DIR} ${modules}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc}):\n${errors}")
endif()
string(REPLACE "\r" "" output "${output}")
message(STATUS "${output}")

file(STRINGS ${EXPECTED} expected REGEX "^[a-z]")
set(failures "")
foreach(module IN LISTS modules ITEMS portable_math)
  set(want "")
  foreach(line IN LISTS expected)
    if(line MATCHES "^${module} +([0-9a-f]+)$")
      set(want ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT want)
    string(APPEND failures "${module}: no expected digest in ${EXPECTED}\n")
    continue()
  endif()
  if(output MATCHES "(^|\n)${module} ([0-9a-f]+)\n")
    set(got ${CMAKE_MATCH_2})
  else()
    set(got "(none)")
  endif()
  if(NOT got STREQUAL want)
    string(APPEND failures "${module}: digest ${got}, expected ${want}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The modules wrote other bytes than expected:\n${failures}"
    "(${emulator} ${PROGRAM} ${MODULE_DIR} NAME --cases lists the digest of each case.)")
endif()
