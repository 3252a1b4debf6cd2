# Runs engine_fuzz (FUZZ) with command lines it must answer without running
# a target, and checks each one's exit code and what it prints:
#   cmake -DFUZZ=path/to/engine_fuzz -DWORK=folder -P command_line.cmake
# Every refused line also carries "--iterations 1", so that a driver which
# took the bad argument for a corpus file would end quickly, and pass.
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/corpus.bin" "")

# name | expected exit code | regex the output must match | arguments, separated by ~
set(cases
  "help|0|usage: engine_fuzz|--iterations~1~--help"
  "help-short|0|usage: engine_fuzz|--iterations~1~-h"
  "unknown-option|2|unknown option '--bogus'|--iterations~1~--bogus"
  "missing-file|2|cannot read the corpus file|--iterations~1~${WORK}/absent.bin"
  "missing-value|2|needs a value|--iterations~1~--seed"
  "bad-number|2|is not valid|--iterations~1~--seed~ten"
  "unknown-target|2|no target named 'nothing'|--iterations~1~--target~nothing"
  "good-file|0|frame: 1 inputs|--iterations~1~--target~frame~${WORK}/corpus.bin"
)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 expected)
  list(GET fields 2 pattern)
  list(GET fields 3 arguments)
  string(REPLACE "~" ";" arguments "${arguments}")
  execute_process(COMMAND "${FUZZ}" ${arguments} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 120)
  set(all "${out}${err}")
  if(NOT code STREQUAL expected OR NOT all MATCHES "${pattern}")
    message(SEND_ERROR "${name}: exit ${code} (want ${expected}), output:\n${all}")
  elseif(expected STREQUAL "2" AND all MATCHES ": [0-9]+ inputs")
    message(SEND_ERROR "${name}: a target ran:\n${all}")
  endif()
endforeach()
