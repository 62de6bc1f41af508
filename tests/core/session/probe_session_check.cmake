# Drives the probe's session save and show over one work directory: a large tool
# result goes to outputs/ and comes back in the shown messages; a later save without
# it prunes the file; a bad id is refused.
set(work ${WORK_DIR})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
string(REPEAT "x" 9000 big)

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

file(WRITE ${work}/in.json "{\"epoch\":2,\"layers\":{\"warm\":[{\"user_goal\":\"g\",\"tool_summaries\":[],\"decisions\":[],\"files\":[],\"keywords\":[\"k\"]}]},\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"look\"},{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64,AA\"}}]},{\"role\":\"assistant\",\"content\":\"\",\"tool_calls\":[{\"id\":\"c:1\",\"type\":\"function\",\"function\":{\"name\":\"read_file\",\"arguments\":\"{}\"}}]},{\"role\":\"tool\",\"content\":\"${big}\",\"tool_call_id\":\"c:1\"}]}")
probe(saved session save --work-dir ${work}/w --id " s1 " --from ${work}/in.json)
expect_in("${saved}" [["committed_epoch":2,"msg_count":3,]])
expect_in("${saved}" [["session_id":"s1",]])

probe(shown session show --work-dir ${work}/w --id s1)
expect_in("${shown}" [[{"line":1,"record":{"ts":]])
expect_in("${shown}" [["role":"user","content":"look"}}]])
expect_in("${shown}" [["role":"tool","content":"[external:outputs/c_1-2.txt]\nxxx]])
expect_in("${shown}" "{\"role\":\"tool\",\"content\":\"${big}\",\"tool_call_id\":\"c:1\"}]}")
expect_in("${shown}" [[{"layers":{"version":1,"warm":[{"epoch":2,"entry":{"user_goal":"g",]])
expect_in("${shown}" [[{"outputs":["c_1-2.txt"]}]])

file(WRITE ${work}/in2.json "[{\"role\":\"user\",\"content\":\"only\"}]")
probe(saved session save --work-dir ${work}/w --id s1 --from ${work}/in2.json)
expect_in("${saved}" [["committed_epoch":0,"msg_count":1,]])
probe(shown session show --work-dir ${work}/w --id s1)
expect_in("${shown}" [[{"outputs":[]}]])
expect_in("${shown}" [["epoch":2,"entry"]])

execute_process(COMMAND ${PROBE} session show --work-dir ${work}/w --id "a/b" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(rc EQUAL 0 OR NOT out MATCHES "invalid session id")
  message(FATAL_ERROR "a bad id was not refused: ${out}")
endif()
file(REMOVE_RECURSE ${work})
