// Children held by a pidfd: how they end, what they hold, and a fork of a
// process that holds them.
#include "solve/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace ostrel::solve {
namespace {

// /bin/sh running `script`, with the socket's other end as descriptor 3.
Child start_shell(const std::string& script, int channel, std::string& why) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"sh", "-c", script};
  spec.channel = channel;
  return start_child(spec, why);
}

struct Pair {
  int fd[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

TEST(ChildProcess, HowAChildEndedIsKnown) {
  struct Case {
    const char* script;
    bool kill, signaled;
    int code;
  };
  const Case cases[] = {{"exit 3", false, false, 3}, {"kill -TERM $$", false, true, SIGTERM}, {"sleep 60", true, true, SIGKILL}};
  for (const Case& c : cases) {
    Pair pair;
    std::string why;
    Child child = start_shell(c.script, pair.fd[1], why);
    ASSERT_TRUE(child.valid()) << why;
    if (!c.kill) EXPECT_TRUE(wait_child_end(child, 60000)) << c.script;
    const ChildEnd end = finish_child(child, c.kill);
    EXPECT_TRUE(end.known) << c.script;
    EXPECT_EQ(end.signaled, c.signaled) << c.script;
    EXPECT_EQ(end.code, c.code) << c.script;
    EXPECT_FALSE(child.valid());
  }
}

TEST(ChildProcess, TheChildHoldsItsFourDescriptorsAndNoneOfOurs) {
  Pair pair;
  const int extra = ::dup(pair.fd[0]);  // not close-on-exec: still not the child's
  std::string why;
  Child child = start_shell("ls /proc/self/fd >&3", pair.fd[1], why);
  ASSERT_TRUE(child.valid()) << why;
  ::close(pair.fd[1]);
  pair.fd[1] = -1;
  std::string listed;
  char buf[256];
  ssize_t n;
  while ((n = ::read(pair.fd[0], buf, sizeof buf)) > 0) listed.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(finish_child(child, false).code, 0);
  // ls's own listing descriptor is the fifth
  EXPECT_EQ(listed.substr(0, 8), "0\n1\n2\n3\n") << listed;
  EXPECT_LE(listed.size(), 10u) << listed;
  ::close(extra);
}

TEST(ChildProcess, AProgramThatCannotRunIsNamed) {
  Pair pair;
  ChildSpec spec;
  spec.program = "/nonexistent/program";
  spec.argv = {"program"};
  spec.channel = pair.fd[1];
  std::string why;
  EXPECT_FALSE(start_child(spec, why).valid());
  EXPECT_EQ(why, "/nonexistent/program: No such file or directory");
}

TEST(ChildProcess, AForkClosesTheHeldDescriptorsInItsChild) {
  Pair pair;
  HeldFd held(::dup(pair.fd[0]));
  ASSERT_FALSE(held.empty());
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(::fcntl(held.fd(), F_GETFD) == -1 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(held.still_ours());  // ours still open here
  held.close();
}

// A host that closed the pidfd (a closerange) and put a file of its own on
// its number: the child is found again by its id and start time, ended
// and reaped, and the host's file is left alone; a process whose start
// time is not the child's is neither signalled nor waited for.
TEST(ChildProcess, AChildWhosePidfdWasLostIsReapedWhereItIsStillOurs) {
  struct Case {
    const char* script;
    bool ours;
  };
  for (const Case& c : {Case{"sleep 60", true}, Case{"exit 0", true}, Case{"sleep 60", false}}) {
    Pair pair;
    std::string why;
    Child child = start_shell(c.script, pair.fd[1], why);
    ASSERT_TRUE(child.valid()) << why;
    ASSERT_NE(child.started, 0u);
    const pid_t pid = child.pid;
    siginfo_t info{};
    if (std::string(c.script) == "exit 0")  // a zombie by now
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    const int number = child.pidfd.fd();
    ::close(number);
    const int hosts = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(hosts, number);
    if (!c.ours) ++child.started;  // (as a process that took the child's id would show)
    finish_child(child, true);
    EXPECT_NE(::fcntl(hosts, F_GETFD), -1) << c.script;
    if (c.ours) {
      EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << c.script;  // reaped
      EXPECT_EQ(errno, ECHILD);
    } else {
      EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);  // alive: not signalled
      ::kill(pid, SIGKILL);
      EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
    }
    ::close(hosts);
  }
}

}  // namespace
}  // namespace ostrel::solve
