# Shared by the probe checks of the session store: a fresh work directory and the
# calls that run the probe and look at what it printed. Expects PROBE and WORK_DIR.
set(work ${WORK_DIR})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

# Runs the probe with the remaining arguments; a failed run fails the check.
function(probe out_var)
  execute_process(COMMAND ${PROBE} ${ARGN} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "probe ${ARGN} failed (${rc}): ${out}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# One expected piece per call: list splitting would break pieces holding brackets.
function(expect_in text expected)
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    string(SUBSTRING "${expected}" 0 200 shown)
    message(FATAL_ERROR "missing ${shown} in:\n${text}")
  endif()
endfunction()

# Runs the probe with the remaining arguments; it must fail with output matching
# `pattern`, or the check fails saying `what` was not refused.
function(expect_refused pattern what)
  execute_process(COMMAND ${PROBE} ${ARGN} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(rc EQUAL 0 OR NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "${what} was not refused: ${out}")
  endif()
endfunction()
