/*
 * Starts one thread with the requested stack size, runs the work on it and joins it before
 * returning.
 */
#include "process_setup/big_stack.hpp"

#include <pthread.h>

#include "base/panic.hpp"

namespace tavrin::process_setup {

namespace {

struct Job {
    const std::function<void()>* work;
    bool panicked = false;
};

void* run_job(void* data)
{
    auto* job = static_cast<Job*>(data);
    // An exception that left a thread's start function would end the process, so it is reported
    // here and passed on as a flag.
    try {
        (*job->work)();
    } catch (...) {
        report_caught_exception();
        job->panicked = true;
    }
    return nullptr;
}

} // namespace

StackRun run_with_stack(std::size_t stack_size, const std::function<void()>& work)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return StackRun::no_thread;
    // The job lives on the caller's stack; the join below keeps it alive for as long as the thread
    // uses it.
    Job job{&work};
    pthread_t thread;
    const bool created =
        pthread_attr_setstacksize(&attr, stack_size) == 0 && pthread_create(&thread, &attr, run_job, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!created)
        return StackRun::no_thread;
    pthread_join(thread, nullptr);
    return job.panicked ? StackRun::panicked : StackRun::done;
}

} // namespace tavrin::process_setup
