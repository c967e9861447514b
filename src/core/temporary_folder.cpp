#include "core/temporary_folder.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/stop.h"

namespace ostrel::core {

namespace {

std::mutex folders_mutex;
std::set<std::string>* folders = new std::set<std::string>;  // never freed: used until the process ends
bool ending = false;

// A failure to remove is left alone: it never replaces the work's result
// or its error.
void remove_folder(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace

TemporaryFolder::TemporaryFolder(std::string path) : path_(std::move(path)) {
  {
    std::lock_guard<std::mutex> lock(folders_mutex);
    if (!ending) {
      folders->insert(path_);
      return;
    }
  }
  remove_folder(path_);
  throw Stopped(StopReason::Cancel);
}

TemporaryFolder::~TemporaryFolder() {
  if (kept_) return;
  {
    std::lock_guard<std::mutex> lock(folders_mutex);
    folders->erase(path_);
  }
  remove_folder(path_);
}

void TemporaryFolder::keep() {
  if (kept_) return;
  {
    std::lock_guard<std::mutex> lock(folders_mutex);
    // work stopped (a cancel, the process ending) returns no result: the
    // folder goes as the work unwinds
    if (!ending && !stop_requested()) {
      folders->erase(path_);
      kept_ = true;
      return;
    }
  }
  check_stop();
  throw Stopped(StopReason::Cancel);
}

void remove_temporary_folders() {
  std::set<std::string> held;
  {
    std::lock_guard<std::mutex> lock(folders_mutex);
    ending = true;
    held.swap(*folders);
  }
  // work still running may write into a folder while it goes (a file
  // made between the listing and the folder's removal keeps it): removed
  // again for a short while until it is gone
  for (const std::string& path : held) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      remove_folder(path);
      std::error_code ignored;
      if (!std::filesystem::exists(path, ignored) || ignored) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace ostrel::core
