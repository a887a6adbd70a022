# SPDX-License-Identifier: MIT
# run(<what> <command> [args...]): runs the command in a script (-P) and stops the script
# with "<what> failed (<status>)" unless it succeeds.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc})")
  endif()
endfunction()
