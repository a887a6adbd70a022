# SPDX-License-Identifier: MIT
# run(<what> <command> [args...]): runs the command in a script (-P) and stops the script
# with "<what> failed (<status>)" unless it succeeds.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc})")
  endif()
endfunction()

# The command prefix that runs a program built for the target: the cross build's emulator
# (EMULATOR, its words separated by spaces), empty in a native build.
separate_arguments(target_runner UNIX_COMMAND "${EMULATOR}")
