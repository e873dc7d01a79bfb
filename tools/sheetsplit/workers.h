// Worker processes: the plug-in keeps its suites in process globals and may be
// entered only once at a time in a process, so scans run side by side each in
// a process of its own.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sheetsplit {

struct WorkerPoolResult {
  bool stopped = false;        // a stop was asked for before every task was done
  std::vector<pid_t> workers;  // every worker that ran, for what they may have left behind
};

// Runs tasks 0 .. count-1 on up to `jobs` worker processes made with fork().
// The caller must have no threads of its own yet: a child is a copy of the
// caller with only the calling thread.
//
// `work(i)` runs in a worker and returns one line of text (no newline in it);
// `done(i, line)` runs in the caller as each task ends, in the order they end.
// A worker that dies in a task is replaced, and that task's line is `lost(i,
// why)`. When `*stop` turns non-zero the workers are stopped with SIGTERM and
// waited for, and the tasks not done get no line.
WorkerPoolResult RunInWorkers(size_t count, int jobs, const std::function<std::string(size_t)>& work,
                              const std::function<void(size_t, const std::string&)>& done,
                              const std::function<std::string(size_t, const std::string&)>& lost,
                              const volatile std::sig_atomic_t* stop);

}  // namespace sheetsplit
