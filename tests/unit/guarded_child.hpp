// Running code that, when it is wrong, would read without end or wait for good: in a child
// process with a memory limit and an alarm, so such a fault fails the test instead of taking
// the machine or the test run with it.
#pragma once

#include <csignal>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The exit status of `body()` run in a child whose data may grow by at most 1 GiB and which
// SIGALRM ends after 60 s; 98 when it threw, -N when signal N ended it, -1000 when no child
// could be started.
template <typename Body>
int run_guarded(Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1000;
  if (child == 0) {
    // The limit counts from what the process holds already (under ASan that is a lot).
    std::ifstream status("/proc/self/status");
    unsigned long long data_kib = 0;
    for (std::string word; status >> word;) {
      if (word == "VmData:") status >> data_kib;
    }
    const rlim_t limit = static_cast<rlim_t>(data_kib * 1024 + (1ull << 30));
    const rlimit data{limit, limit};
    if (data_kib == 0 || ::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(99);
    ::alarm(60);
    // An exception must not carry the child back into the test runner.
    int code = 98;
    try {
      code = body();
    } catch (...) {}
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1000;
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}
