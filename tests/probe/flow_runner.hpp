#pragma once
// tavrin-probe flow: JSON-lines directives run in order over one ProbeApp.
//   {"invoke":NAME,"args":{...}}              answered line {"invoke":NAME,"ok"|"err":...}; a
//                                             sync command answers before the next line, an
//                                             async one whenever it ends
//   {"wait_event":TYPE,"timeout_ms":N}        until an event of TYPE came after the one the
//                                             previous wait matched; a time-out fails the flow
//   {"answer_confirm":BOOL,"remember":RULE}   respond_confirmation for the latest confirm_request
//   {"answer_plan":BOOL}                      respond_plan for the latest plan_proposed
//   {"wait_answer":NAME,"timeout_ms":N}       until the next answer of NAME (the first wait
//                                             for NAME takes its first answer, and so on);
//                                             a time-out fails the flow
//   {"wait_file":PATH,"line":TEXT,"timeout_ms":N}
//                                             until the file holds the line TEXT (a peer's
//                                             output, for example); a time-out fails the flow
//   {"sleep_ms":N}
// Blank lines are skipped. A failed flow prints {"err":TEXT} and gives status 1. At the
// end the flow waits for every started command to answer.

#include <chrono>
#include <istream>

#include "probe.hpp"
#include "probe_app.hpp"

namespace tavrin::probe {

struct FlowResult {
    int status = 0;
    size_t unanswered = 0; // commands still running when the flow ended
};

// `print` writes one line and must be safe from any thread (answers of async commands
// arrive on pool workers). `final_wait` bounds the wait for the last answers.
FlowResult run_flow(std::istream& directives, ProbeApp& app, const LineSink& print,
                    std::chrono::milliseconds final_wait = std::chrono::minutes(10));

// tavrin-probe flow FILE [--work-dir D] [update options]: the directives of FILE over a
// fresh ProbeApp; the exit status. `script` runs this too when its file holds
// directives instead of tool calls.
int run_flow_command(const std::string& path, const Args& args);

} // namespace tavrin::probe
