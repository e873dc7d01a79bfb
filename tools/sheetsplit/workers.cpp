#include "tools/sheetsplit/workers.h"
#include "tools/sheetsplit/write_fully.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sheetsplit {
namespace {

struct Worker {
  pid_t pid = -1;
  int toWorker = -1;    // task numbers, one a line
  int fromWorker = -1;  // results, one a line
  std::string buffer;
  std::optional<size_t> task;
};

[[noreturn]] void ServeTasks(int tasks, int results, const std::function<std::string(size_t)>& work) {
  std::string pending;
  char chunk[256];
  for (;;) {
    const size_t newline = pending.find('\n');
    if (newline == std::string::npos) {
      const ssize_t n = ::read(tasks, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(0);  // no more tasks
      pending.append(chunk, size_t(n));
      continue;
    }
    const size_t task = std::strtoull(pending.substr(0, newline).c_str(), nullptr, 10);
    pending.erase(0, newline + 1);
    if (!WriteText(results, work(task) + "\n")) ::_exit(1);
  }
}

// `others`: the caller's ends of the other workers' pipes, which the child must
// not hold, or a worker's end would never be seen to close.
std::optional<Worker> StartWorker(const std::function<std::string(size_t)>& work, const std::vector<Worker>& others) {
  int tasks[2], results[2];
  if (::pipe2(tasks, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(results, O_CLOEXEC) != 0) {
    ::close(tasks[0]), ::close(tasks[1]);
    return std::nullopt;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {tasks[0], tasks[1], results[0], results[1]}) ::close(fd);
    return std::nullopt;
  }
  if (pid == 0) {
    // A worker never outlives the run that started it, even one killed
    // outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    for (const Worker& w : others) ::close(w.toWorker), ::close(w.fromWorker);
    ::close(tasks[1]);
    ::close(results[0]);
    ServeTasks(tasks[0], results[1], work);
  }
  ::close(tasks[0]);
  ::close(results[1]);
  Worker worker;
  worker.pid = pid;
  worker.toWorker = tasks[1];
  worker.fromWorker = results[0];
  return worker;
}

std::string HowItEnded(int status) {
  if (WIFSIGNALED(status))
    return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
           ")";
  if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

void Close(Worker& w) {
  if (w.toWorker >= 0) ::close(w.toWorker);
  if (w.fromWorker >= 0) ::close(w.fromWorker);
  w.toWorker = w.fromWorker = -1;
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

WorkerPoolResult RunInWorkers(size_t count, int jobs, const std::function<std::string(size_t)>& work,
                              const std::function<void(size_t, const std::string&)>& done,
                              const std::function<std::string(size_t, const std::string&)>& lost,
                              const volatile std::sig_atomic_t* stop) {
  WorkerPoolResult result;
  std::vector<Worker> workers;
  size_t next = 0, finished = 0;
  // A broken pipe to a dead worker is seen on reading its results instead.
  std::signal(SIGPIPE, SIG_IGN);

  const auto handOut = [&](Worker& w) {
    if (next >= count) {
      if (w.toWorker >= 0) ::close(w.toWorker);  // it ends when it reads the end
      w.toWorker = -1;
      return;
    }
    w.task = next++;
    WriteText(w.toWorker, std::to_string(*w.task) + "\n");
  };
  const auto start = [&]() -> bool {
    std::optional<Worker> w = StartWorker(work, workers);
    if (!w) return false;
    result.workers.push_back(w->pid);
    workers.push_back(std::move(*w));
    handOut(workers.back());
    return true;
  };

  const size_t wanted = std::min(count, size_t(std::max(1, jobs)));
  while (workers.size() < wanted && start()) {
  }
  if (workers.empty() && count > 0) {
    for (size_t i = 0; i < count; ++i)
      done(i, lost(i, std::string("no worker could be started (") + std::strerror(errno) + ")"));
    return result;
  }

  while (finished < count && *stop == 0) {
    std::vector<pollfd> fds;
    for (const Worker& w : workers) fds.push_back({w.fromWorker, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), 500);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (size_t k = 0; k < workers.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Worker& w = workers[k];
      char chunk[65536];
      const ssize_t n = ::read(w.fromWorker, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        w.buffer.append(chunk, size_t(n));
        for (size_t newline; w.task && (newline = w.buffer.find('\n')) != std::string::npos;) {
          const size_t task = *w.task;
          w.task.reset();
          done(task, w.buffer.substr(0, newline));
          w.buffer.erase(0, newline + 1);
          ++finished;
          handOut(w);
        }
        continue;
      }
      // The worker is gone: its task, if it had one, ends with it. A signal
      // sent to the whole process group reaches the caller's handler before
      // any worker can die of it, so a stop already shows here, and its
      // task is left undone rather than failed.
      Close(w);
      const std::string how = HowItEnded(Reap(w.pid));
      if (w.task && *stop == 0) {
        done(*w.task, lost(*w.task, how));
        ++finished;
      }
      w.pid = -1;
    }
    std::erase_if(workers, [](const Worker& w) { return w.pid < 0; });
    while (workers.size() < std::min(wanted, count - finished) && next < count && *stop == 0 && start()) {
    }
    if (workers.empty() && finished < count) {
      // Nothing left to run the rest on.
      while (next < count) {
        const size_t task = next++;
        done(task, lost(task, "no worker could be started"));
        ++finished;
      }
    }
  }

  result.stopped = finished < count;
  for (Worker& w : workers) {
    if (result.stopped) ::kill(w.pid, SIGTERM);
    Close(w);
  }
  for (Worker& w : workers) Reap(w.pid);
  return result;
}

}  // namespace sheetsplit
