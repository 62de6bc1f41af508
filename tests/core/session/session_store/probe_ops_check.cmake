# Drives the probe's session operations over one stored session: checkpoints are
# listed newest first, two are compared, the session is rolled back and then loads as
# the two-message restored conversation.
include(${CMAKE_CURRENT_LIST_DIR}/../probe_check.cmake)

function(checkpoint epoch goals)
  math(EXPR parent "${epoch} - 1")
  file(WRITE ${work}/w/.tavrin/sessions/s1/checkpoints/epoch-${epoch}.json
       "{\"version\":2,\"session_id\":\"s1\",\"epoch\":${epoch},\"parent_epoch\":${parent},\"compression_level\":\"full\",\"msg_range\":[0,1],\"summary_natural\":\"summary ${epoch}\",\"goals\":${goals},\"decisions\":[{\"what\":\"use X\",\"why\":\"fast\"}],\"open_items\":[],\"artifacts\":[],\"created_at\":\"2025-03-01T08:15:42Z\"}\n")
endfunction()

file(WRITE ${work}/in.json "{\"epoch\":3,\"messages\":[{\"role\":\"user\",\"content\":\"hi\"},{\"role\":\"assistant\",\"content\":\"ok\"}]}")
probe(saved session save --work-dir ${work}/w --id s1 --from ${work}/in.json)
checkpoint(1 "[\"a\"]")
checkpoint(2 "[\"a\",\"b\"]")
checkpoint(3 "[\"b\",\"c\"]")

probe(listed session list-checkpoints --work-dir ${work}/w --id s1)
expect_in("${listed}" "{\"epoch\":3,\"parent_epoch\":2,\"compression_level\":\"full\",\"summary_preview\":\"summary 3\",\"created_at\":\"2025-03-01T08:15:42Z\"}\n{\"epoch\":2,")

# A checkpoint file that cannot be read (here a sparse file past the size bound) is
# listed with its error; the rows of the others stay as they are.
set(huge ${work}/w/.tavrin/sessions/s1/checkpoints/epoch-4.json)
file(WRITE ${huge} "")
execute_process(COMMAND truncate -s 2G ${huge} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not make the sparse checkpoint")
endif()
probe(marked session list-checkpoints --work-dir ${work}/w --id s1)
expect_in("${marked}" [[{"epoch":4,"parent_epoch":0,"compression_level":"","summary_preview":"","created_at":"","unreadable":"file too large: 2147483648 bytes (at most 268435456)"}]])
expect_in("${marked}" "\n{\"epoch\":3,\"parent_epoch\":2,\"compression_level\":\"full\",\"summary_preview\":\"summary 3\",\"created_at\":\"2025-03-01T08:15:42Z\"}\n{\"epoch\":2,")
file(REMOVE ${huge})

probe(diffed session diff --work-dir ${work}/w --id s1 --older 1 --newer 3)
expect_in("${diffed}" [[{"older":1,"newer":3,"lines":["Epoch 1 → 3","Goals:","  + b","  + c","  - a"]}]])

probe(rolled session rollback --work-dir ${work}/w --id s1 --epoch 2)
expect_in("${rolled}" [[{"epoch":2,"summary":"summary 2","resume_text":"summary 2\n\nGoals:\n- a\n- b\n\nDecisions:\n- use X (fast)"}]])

probe(loaded session load --work-dir ${work}/w --id s1)
expect_in("${loaded}" [[{"role":"system","content":"You are a coding agent. Conversation restored from a checkpoint."},{"role":"user","content":"[Restored checkpoint epoch 2]\n\nsummary 2]])
expect_in("${loaded}" [["committed_epoch":2,"msg_count":2,]])
expect_in("${loaded}" [["restore_degraded":"manual_rollback_to_2"]])

probe(listed session list-checkpoints --work-dir ${work}/w --id s1)
string(FIND "${listed}" "\"epoch\":3" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "epoch 3 survived the rollback:\n${listed}")
endif()

expect_refused("rollback target 2 must be older than committed 2" "a second rollback to the same epoch"
               session rollback --work-dir ${work}/w --id s1 --epoch 2)

probe(ids session list --work-dir ${work}/w)
expect_in("${ids}" [[{"ids":["s1"]}]])
file(REMOVE_RECURSE ${work})
