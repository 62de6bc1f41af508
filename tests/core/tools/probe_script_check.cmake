# Runs the probe's script subcommand (write, edit, undo, redo in one process) and checks
# the files it leaves and the answers it prints.
set(work ${WORK_DIR})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND ${PROBE} script ${SCRIPT} --work-dir ${work}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "probe failed (${rc}): ${out}")
endif()
file(READ ${work}/notes/a.txt a)
if(NOT a STREQUAL "one\nthree\n")
  message(FATAL_ERROR "notes/a.txt holds '${a}'")
endif()
if(EXISTS ${work}/b.txt)
  message(FATAL_ERROR "b.txt should be undone")
endif()
foreach(expected
    [[{"tool":"undo_last_edit","result":{"success":true,"output":"Removed created file: ]]
    [[{"tool":"redo_last_edit","result":{"success":true,"output":"Redone changes to: ]]
    [[{"tool":"read_file","result":{"success":true,"output":"     1\tone\n     2\tthree"}}]])
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing line ${expected} in:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${work})
