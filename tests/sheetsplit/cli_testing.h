// sheetsplit run as a user runs it, for the tests that drive the command line:
// started in the background in a process group of its own, stdout and stderr
// into files (never a terminal), stdin from /dev/null.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sheetsplit::cli_testing {

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below `folder` but the run's own state, by path relative to it,
// with its bytes.
inline std::map<std::string, std::string> FilesBelow(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != decltype(it)(); ++it) {
    if (it->path().filename() == ".sheetsplit") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[it->path().lexically_relative(folder).string()] = Slurp(it->path());
  }
  return files;
}

inline std::set<std::string> NamesOf(const std::map<std::string, std::string>& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

struct CliRun {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
};

// sheetsplit started in the background, stdout and stderr into files (never a
// terminal), stdin from /dev/null.
class Running {
 public:
  Running(const std::vector<std::string>& args, const std::filesystem::path& scratch)
      : out_(scratch / "stdout"), err_(scratch / "stderr") {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // a group of its own, as a shell gives a command
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(SHEETSPLIT_CLI)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(SHEETSPLIT_CLI, argv.data());
      ::_exit(127);
    }
  }
  pid_t pid() const { return pid_; }
  bool Exited() {
    if (done_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    Record(status);
    return true;
  }
  CliRun Finish() {
    if (!done_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      Record(status);
    }
    return {status_, Slurp(out_), Slurp(err_)};
  }

 private:
  void Record(int status) {
    done_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
};

inline CliRun Sheetsplit(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  return Running(args, scratch).Finish();
}

// Waits, without any clock, until `ready` holds; a run that ends first fails
// the test.
template <typename Ready>
void WaitUntil(Running& run, Ready ready) {
  for (int i = 0; i < 400000; ++i) {
    if (ready()) return;
    ASSERT_FALSE(run.Exited()) << "the run ended before it got there";
    ::usleep(500);
  }
  FAIL() << "the run never got there";
}

}  // namespace sheetsplit::cli_testing
