// Several processes of the test at once, for what must hold when processes share a file.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace cabtest {

// Runs body(index) in count forked processes at the same time and expects each to end with status 0;
// a body reports a failure by ending its process with another status (::_exit).
inline void RunInChildProcesses(int count, const std::function<void(int index)>& body) {
  std::vector<pid_t> children;
  for (int index = 0; index < count; ++index) {
    const pid_t child = ::fork();
    if (child == 0) {
      body(index);
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

}  // namespace cabtest
