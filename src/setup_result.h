#ifndef ZLVR_SETUP_RESULT_H_
#define ZLVR_SETUP_RESULT_H_

#include <string>

// How the client set-up in the terminal window ended. Most terminal emulators
// pass on no status of the command in their window, so install_ondrela.sh
// writes its outcome into "install_ondrela.result" in the package directory
// instead: "started" when it begins, then "complete" or "failed" once its log
// "install_ondrela.log" is complete. A window closed early leaves "started".
// Many terminals also return before their window's command has ended (a
// window handed to an instance already running), so the script holds an
// exclusive lock on the file from before it writes "started" until it ends;
// its Wine processes, which outlive it, do not hold it.
class SetupResultFile {
 public:
  SetupResultFile() = default;
  SetupResultFile(const SetupResultFile&) = delete;
  SetupResultFile& operator=(const SetupResultFile&) = delete;
  ~SetupResultFile();

  // Removes a left-over entry at the result file's name in packageDir and
  // creates the file anew, empty, exclusively (never through a link), mode
  // 0600, keeping it open. Returns "" on success, else "remove <path>: ..."
  // or "open <path>: ...".
  std::string create(const std::string& packageDir);

  // Reads back what the script wrote, through the file that create() made: a
  // file put in its place later is never read. Sets *outcome to the first
  // line. Returns "" on success, else "read <path>: ...".
  std::string read(std::string* outcome) const;

  // Waits until the script has begun (the file is no longer empty), looking
  // every 100 ms for at most seconds. Returns "" also when it never began;
  // read() then finds the file empty. Else "read <path>: ...".
  std::string waitForStart(int seconds) const;

  // Waits, without a time limit, until no process holds the script's lock:
  // the script has ended, or its window was closed. Returns "" or
  // "lock <path>: ...".
  std::string waitForEnd() const;

 private:
  int fd_ = -1;
  std::string path_;
};

// The failure text for the set-up's outcome (as read from the result file)
// and the terminal run's error text: "" only when the script wrote "complete"
// and the terminal ended well. A set-up that ran but did not complete names
// its log in packageDir. A script that never started leaves the terminal's
// own error, if it has one.
std::string setupOutcomeError(const std::string& outcome, const std::string& terminalError,
                              const std::string& packageDir);

#endif  // ZLVR_SETUP_RESULT_H_
