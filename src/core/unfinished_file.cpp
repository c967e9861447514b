#include "core/unfinished_file.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace ostrel::core {

namespace {

// One slot per file being written; a signal handler reads them, so they are
// fixed storage, filled before they are marked live.
enum : int { kFree = 0, kFilling = 1, kLive = 2 };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
constexpr int kSlots = 32;
Slot slots[kSlots];

// The signals whose default action ends the program (and that a program may
// catch). Each is watched only while it is left at that default: a program
// that handles one itself decides what its end does.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

std::mutex watch_mutex;
int writers = 0;            // files being written, under watch_mutex
bool watched[NSIG] = {};    // our handler is installed for the signal

void on_ending_signal(int sig) {
  remove_unfinished_files();
  // SA_RESETHAND put the default action back: the signal now ends the
  // program as it would have
  ::raise(sig);
}

void watch_signals() {
  struct sigaction ours {};
  ours.sa_handler = &on_ending_signal;
  ours.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&ours.sa_mask);
  for (int sig : kEndingSignals) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) continue;
    watched[sig] = ::sigaction(sig, &ours, nullptr) == 0;
  }
}

void unwatch_signals() {
  for (int sig : kEndingSignals) {
    if (!watched[sig]) continue;
    watched[sig] = false;
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    // a handler that the program installed meanwhile stays
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == &on_ending_signal) ::signal(sig, SIG_DFL);
  }
}

}  // namespace

UnfinishedFile::UnfinishedFile(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (int k = 0; k < kSlots && slot_ < 0; ++k) {
    int expected = kFree;
    if (!slots[k].state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) continue;
    std::memcpy(slots[k].path, path.c_str(), path.size() + 1);
    slots[k].state.store(kLive, std::memory_order_release);
    slot_ = k;
  }
  std::lock_guard<std::mutex> lock(watch_mutex);
  if (writers++ == 0) watch_signals();
}

UnfinishedFile::~UnfinishedFile() {
  if (slot_ >= 0) slots[slot_].state.store(kFree, std::memory_order_release);
  std::lock_guard<std::mutex> lock(watch_mutex);
  if (--writers == 0) unwatch_signals();
}

void remove_unfinished_files() noexcept {
  for (Slot& slot : slots)
    if (slot.state.load(std::memory_order_acquire) == kLive) ::unlink(slot.path);
}

}  // namespace ostrel::core
