# Drives the probe's session save and show over one work directory: a large tool
# result goes to outputs/ and comes back in the shown messages; a save whose epoch
# moved stores its checkpoint as a finished turn does; a later save without the result
# prunes the file; what session load prints saves back as it is; a bad id is refused.
include(${CMAKE_CURRENT_LIST_DIR}/probe_check.cmake)
string(REPEAT "x" 9000 big)

file(WRITE ${work}/in.json "{\"epoch\":2,\"layers\":{\"warm\":[{\"user_goal\":\"g\",\"tool_summaries\":[],\"decisions\":[],\"files\":[],\"keywords\":[\"k\"]}]},\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"look\"},{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64,AA\"}}]},{\"role\":\"assistant\",\"content\":\"\",\"tool_calls\":[{\"id\":\"c:1\",\"type\":\"function\",\"function\":{\"name\":\"read_file\",\"arguments\":\"{}\"}}]},{\"role\":\"tool\",\"content\":\"${big}\",\"tool_call_id\":\"c:1\"}]}")
probe(saved session save --work-dir ${work}/w --id " s1 " --from ${work}/in.json)
expect_in("${saved}" [["committed_epoch":2,"msg_count":3,]])
expect_in("${saved}" [["session_id":"s1",]])
set(checkpoint ${work}/w/.tavrin/sessions/s1/checkpoints/epoch-2.json)
if(NOT EXISTS ${checkpoint})
  message(FATAL_ERROR "the save of epoch 2 stored no checkpoint")
endif()
file(READ ${checkpoint} first_checkpoint)
expect_in("${first_checkpoint}" [["msg_range": [
    0,
    2
  ],]])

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

probe(loaded session load --work-dir ${work}/w --id s1)
string(JSON session_state GET "${loaded}" session)
file(WRITE ${work}/again.json "${session_state}")
probe(saved session save --work-dir ${work}/w --id s1 --from ${work}/again.json)
expect_in("${saved}" [["committed_epoch":0,"msg_count":1,]])
probe(shown session show --work-dir ${work}/w --id s1)
expect_in("${shown}" [[{"messages":[{"role":"user","content":"only"}]}]])

expect_refused("invalid session id" "a bad id" session show --work-dir ${work}/w --id "a/b")
file(REMOVE_RECURSE ${work})
