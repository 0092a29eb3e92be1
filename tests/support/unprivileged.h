#pragma once
// Runs part of a test as a user that file permissions bind. CI runs the tests as root, whom
// permissions do not stop; a test of what happens to a file that may not be written would then
// check nothing.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zarno::testing {

// Not root: runs `body` right here. Root: hands `paths` to the user "nobody" and runs `body` in
// a forked child that has become that user; what the child's assertions find fails the calling
// test. `body` must not leave threads or files behind that the parent needs.
template <typename Body>
void runUnprivileged(const std::vector<std::string>& paths, Body body) {
  if (geteuid() != 0) {
    body();
    return;
  }
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "no user nobody to drop root for";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  for (const std::string& path : paths) ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged part ended by signal " << WTERMSIG(status);
  EXPECT_NE(WEXITSTATUS(status), 3) << "could not become nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged part failed (its messages are above)";
}

}  // namespace zarno::testing
