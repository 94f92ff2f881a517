#ifndef ZLVR_USER_LOCK_H_
#define ZLVR_USER_LOCK_H_

#include <string>

// One installation at a time per user: two runs at once would reinstall the
// module under each other and run two wizards into one prefix. A running
// installer holds an exclusive lock on "<home>/.zlvr_installer.lock" for as
// long as it runs; a running set-up (install_ondrela.sh in its window) holds
// one on "<home>/.zlvr_setup.lock", also after its installer has gone. The
// kernel drops both with the process that holds them: nothing stale is left
// after a crash or a power loss.
class InstallerLock {
 public:
  InstallerLock() = default;
  InstallerLock(const InstallerLock&) = delete;
  InstallerLock& operator=(const InstallerLock&) = delete;
  ~InstallerLock();

  // Opens (creating it, mode 0600, never through a link) and locks the
  // installer's lock file in homeDir without waiting. Returns "" when this
  // run holds it now, else the text that names the run that holds it, or
  // "open <path>: ..." / "lock <path>: ...".
  std::string acquire(const std::string& homeDir);

 private:
  int fd_ = -1;
};

// "" when no set-up of an earlier run holds the set-up's lock in homeDir;
// else the text that names it. Creates nothing.
std::string checkNoSetupRunning(const std::string& homeDir);

// The user's home directory, from HOME as the package's scripts take it.
// Returns "" and sets *error when HOME is not set.
std::string homeDirectory(std::string* error);

#endif  // ZLVR_USER_LOCK_H_
