// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lock that every change of "config.json" holds from its read to its
// rename, in every process that changes it; a start clears the temporary
// files that interrupted writes left behind under it too, and a download
// makes its temporary file under it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace ov {

// How long a change waits for another process to let the lock go before it
// gives up (a process stopped inside its few milliseconds under the lock, or
// a script holding an flock on the folder).
inline constexpr std::chrono::seconds kConfigLockWait{10};

// kConfigLockWait. Test builds accept OV_CONFIG_LOCK_WAIT_SECS (a positive
// whole number of seconds) instead; other builds ignore it.
std::chrono::milliseconds config_lock_wait();

// The lock file beside "config.json": used where the folder cannot be opened
// to be locked (write and search allowed, reading not), never removed.
inline constexpr const char* kConfigLockFileName = ".config.json.lock";

// An exclusive flock on the data folder that holds "config.json", and on the
// lock file beside it where that is needed, held while the object lives.
//
// The folder itself is locked wherever it can be opened: the rename of a
// change puts a new file in the old one's place, so a lock on the old file
// would no longer keep out the next writer, and no file has to be made for
// it. A folder that may be written but not listed (mode 0300, or 0733 for
// the others) cannot be opened by such a writer, which locks the lock file
// instead, making it when it is missing (0644, the folder owner's); so
// every process takes the lock file too when it is there or when the
// folder's mode lets someone write it who cannot list it. The folder is
// taken before the file, and a process that cannot open the folder takes
// only the file, so no two wait for each other in a circle.
//
// Each lock is waited for until the bound; the whole wait together is at
// most `wait`. The wait holds no other lock of this process: a reader of the
// configuration never waits for another process.
class ConfigDirLock {
 public:
  ConfigDirLock(const std::filesystem::path& dir, std::chrono::milliseconds wait);
  explicit ConfigDirLock(const std::filesystem::path& dir) : ConfigDirLock(dir, config_lock_wait()) {}
  ~ConfigDirLock();
  ConfigDirLock(const ConfigDirLock&) = delete;
  ConfigDirLock& operator=(const ConfigDirLock&) = delete;

  // nullopt while the lock is held. Else why not, as the start of a sentence
  // that the caller ends with what it did not do: "another process holds
  // the configuration in DIR" when the bound passed, or "the configuration
  // in DIR cannot be locked (...)" when neither the folder nor the lock file
  // can be. A folder that is not there (or not a folder) is no failure: no
  // file can be written in it, and the write says why.
  const std::optional<std::string>& failure() const { return failure_; }
  explicit operator bool() const { return !failure_; }

 private:
  void release();

  int dir_fd_ = -1;
  int file_fd_ = -1;
  std::optional<std::string> failure_;
};

}  // namespace ov
