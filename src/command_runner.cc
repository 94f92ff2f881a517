/*
 * Starts a program with posix_spawn, waits for it to end and returns the outcome as text, which is
 * empty only for exit status 0. The public run functions and the terminal check all go through
 * runProcess, which finds the program, prepares its directory, environment, streams and session,
 * spawns it and reaps it. Failures before the spawn, in it and in the wait come back as text too,
 * so a caller need only test for an empty string. The launcher's own directory and environment are
 * read but not changed.
 */
#include "command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "system_error.h"

extern char** environ;

namespace {

// Directories are ruled out because execute permission on them means search permission. AT_EACCESS
// checks with the effective user and group, as exec does, where plain access() would use the real
// ones. Any failure counts as "not executable", so the PATH search simply moves on.
bool isExecutableFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    return false;
  }
  return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Exactly one of the two is filled: path on success, error otherwise.
struct ProgramLookup {
  std::string path;
  std::string error;
};

// The first executable match on PATH wins. A match reached through a relative
// entry ("." or an empty one) is refused rather than skipped: running a
// program planted in the current directory is exactly what must not happen.
ProgramLookup findProgram(const std::string& command) {
  // A command with a slash skips PATH and is not checked here; if it cannot be run, the spawn
  // reports it. A relative one such as "./tool" is resolved in the child after its change of
  // directory, so it is looked for under dir.
  if (command.find('/') != std::string::npos) {
    return {command, ""};
  }
  const char* pathVariable = std::getenv("PATH");
  // An unset PATH and an empty one are treated alike: nothing is searched, and the command is
  // reported as not found.
  const std::string entries = pathVariable != nullptr ? pathVariable : "";
  if (!entries.empty()) {
    std::string::size_type start = 0;
    while (true) {
      const std::string::size_type end = entries.find(':', start);
      std::string directory = entries.substr(start, end == std::string::npos ? end : end - start);
      // Two colons in a row, or one at either end, yield an empty entry, which means the current
      // directory. Naming it "." also keeps the back() call below off an empty string.
      if (directory.empty()) {
        directory = ".";
      }
      const std::string candidate =
          directory + (directory.back() == '/' ? "" : "/") + command;
      if (isExecutableFile(candidate)) {
        if (directory[0] != '/') {
          return {"", "exec: \"" + command +
                          "\": cannot run executable found relative to current directory"};
        }
        return {candidate, ""};
      }
      // Tested after the entry has been tried, so the last one, which has no colon behind it, is
      // searched too.
      if (end == std::string::npos) {
        break;
      }
      start = end + 1;
    }
  }
  return {"", "exec: \"" + command + "\": executable file not found in $PATH"};
}

// Lexically cleaned, like a shell's logical PWD: no "." or empty components,
// ".." folded into its parent.
std::string cleanAbsolutePath(const std::string& path) {
  std::vector<std::string> components;
  std::string::size_type start = 0;
  // The bound includes size() so that the piece after the last slash is handled; start then
  // becomes size() + 1 and the loop ends. "/a/./b/../c/" gives "/a/c". A ".." at the root is
  // dropped, so "/.." gives "/". Only the text is used: symbolic links are not followed.
  while (start <= path.size()) {
    std::string::size_type end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    const std::string component = path.substr(start, end - start);
    if (component == "..") {
      if (!components.empty()) {
        components.pop_back();
      }
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  std::string cleaned;
  for (const std::string& component : components) {
    cleaned += "/" + component;
  }
  return cleaned.empty() ? "/" : cleaned;
}

struct Environment {
  std::vector<std::string> entries;
  std::string error;
};

// Copies the launcher's environment with PWD set to the child's directory, since changing
// directory does not update that variable. Called only with a non-empty dir. With the launcher in
// "/srv/app", a dir of "../lib" gives PWD=/srv/lib.
Environment environmentWithPwd(const std::string& dir) {
  Environment result;
  std::string absolute = dir;
  if (dir[0] != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) {
      result.error = "getcwd: " + systemErrorText(errno);
      return result;
    }
    absolute = std::string(cwd.get()) + "/" + dir;
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // The inherited PWD is left out so that the child does not get two entries of that name. The
    // '=' in the comparison keeps variables whose names merely begin with PWD.
    if (std::strncmp(*entry, "PWD=", 4) != 0) {
      result.entries.emplace_back(*entry);
    }
  }
  result.entries.push_back("PWD=" + cleanAbsolutePath(absolute));
  return result;
}

// Builds the null-terminated array that posix_spawn expects for arguments and environment. The
// pointers lead into the strings themselves, so texts must outlive the result and must not be
// changed or resized meanwhile.
std::vector<char*> pointerArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the list of steps the child performs before it runs the program. The list is destroyed only
// if its initialization succeeded, and copying is disabled because two owners would destroy it
// twice. Check initError() before using get().
class FileActions {
 public:
  FileActions() : error_(posix_spawn_file_actions_init(&actions_)) {}
  ~FileActions() {
    if (error_ == 0) {
      posix_spawn_file_actions_destroy(&actions_);
    }
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  int initError() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_;
};

// The error number is a parameter because the posix_spawn functions return it instead of setting
// errno.
std::string callError(const char* call, int errorNumber) {
  return std::string(call) + ": " + systemErrorText(errorNumber);
}

// The spawn attributes that start a child in a session of its own.
class NewSessionAttributes {
 public:
  NewSessionAttributes() : error_(posix_spawnattr_init(&attributes_)) {
    // The flag is set only on initialized attributes; error_ keeps whichever of the two calls
    // failed.
    if (error_ == 0) {
      error_ = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID);
    }
  }
  ~NewSessionAttributes() { posix_spawnattr_destroy(&attributes_); }
  NewSessionAttributes(const NewSessionAttributes&) = delete;
  NewSessionAttributes& operator=(const NewSessionAttributes&) = delete;

  int error() const { return error_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int error_;
};

// kLaunchers means that the child inherits what the launcher has; the other value in each enum
// replaces it.
enum class Streams { kLaunchers, kNullDevice };
enum class Session { kLaunchers, kNew };

std::string runProcess(const std::string& dir, const std::string& command,
                       const std::vector<std::string>& args, Streams streams,
                       Session session) {
  const ProgramLookup program = findProgram(command);
  if (!program.error.empty()) {
    return program.error;
  }

  // Stays empty when no dir is given; the child then receives the launcher's environment as it is,
  // PWD included.
  Environment environment;
  if (!dir.empty()) {
    // A missing directory is reported before anything starts; one that exists
    // but cannot be entered fails in the child like any other start failure.
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) {
      return "chdir " + dir + ": " + systemErrorText(errno);
    }
    environment = environmentWithPwd(dir);
    if (!environment.error.empty()) {
      return environment.error;
    }
  }

  FileActions actions;
  if (actions.initError() != 0) {
    return callError("posix_spawn_file_actions_init", actions.initError());
  }
  if (!dir.empty()) {
    // The change of directory happens in the child, so the launcher and its other threads keep
    // theirs.
    const int error = posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str());
    if (error != 0) {
      return callError("posix_spawn_file_actions_addchdir_np", error);
    }
  }
  if (streams == Streams::kNullDevice) {
    int error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null",
                                                 O_RDONLY, 0);
    if (error == 0) {
      error = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null",
                                               O_WRONLY, 0);
    }
    if (error != 0) {
      return callError("posix_spawn_file_actions_addopen", error);
    }
    // The child performs the actions in the order they were added, so this must follow the open of
    // standard output; before it, standard error would become a copy of the launcher's output.
    error = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
    if (error != 0) {
      return callError("posix_spawn_file_actions_adddup2", error);
    }
  }

  std::vector<std::string> argvTexts;
  argvTexts.reserve(args.size() + 1);
  // The program sees the command as the caller wrote it in argv[0], not the path found on PATH.
  argvTexts.push_back(command);
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<char*> argv = pointerArray(argvTexts);
  std::vector<char*> envp;
  if (!dir.empty()) {
    envp = pointerArray(environment.entries);
  }

  NewSessionAttributes newSession;
  if (session == Session::kNew && newSession.error() != 0) {
    return callError("posix_spawnattr_setflags", newSession.error());
  }

  pid_t pid = 0;
  // argvTexts and environment must still be alive here, as argv and envp point into them. A null
  // attribute pointer means defaults, which leaves the child in the launcher's session.
  const int spawnError = posix_spawn(&pid, program.path.c_str(), actions.get(),
                                     session == Session::kNew ? newSession.get() : nullptr,
                                     argv.data(), dir.empty() ? environ : envp.data());
  if (spawnError != 0) {
    return "fork/exec " + program.path + ": " + systemErrorText(spawnError);
  }

  int status = 0;
  pid_t waited = 0;
  // A signal handled by the launcher can interrupt the wait. Without the retry the function would
  // return early and leave the child running or unreaped.
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited == -1 && errno == EINTR);
  if (waited == -1) {
    return callError("waitpid", errno);
  }
  return describeWaitStatus(status);
}

// The usual descriptions of the standard signals, with their own capitals
// ("CPU", "I/O"), fixed here rather than taken from strsignal(), whose texts
// depend on the C library and the locale.
struct SignalName {
  int number;
  const char* description;
};

constexpr SignalName kSignalNames[] = {
    {SIGHUP, "hangup"},
    {SIGINT, "interrupt"},
    {SIGQUIT, "quit"},
    {SIGILL, "illegal instruction"},
    {SIGTRAP, "trace/breakpoint trap"},
    {SIGABRT, "aborted"},
    {SIGBUS, "bus error"},
    {SIGFPE, "floating point exception"},
    {SIGKILL, "killed"},
    {SIGUSR1, "user defined signal 1"},
    {SIGSEGV, "segmentation fault"},
    {SIGUSR2, "user defined signal 2"},
    {SIGPIPE, "broken pipe"},
    {SIGALRM, "alarm clock"},
    {SIGTERM, "terminated"},
    {SIGSTKFLT, "stack fault"},
    {SIGCHLD, "child exited"},
    {SIGCONT, "continued"},
    {SIGSTOP, "stopped (signal)"},
    {SIGTSTP, "stopped"},
    {SIGTTIN, "stopped (tty input)"},
    {SIGTTOU, "stopped (tty output)"},
    {SIGURG, "urgent I/O condition"},
    {SIGXCPU, "CPU time limit exceeded"},
    {SIGXFSZ, "file size limit exceeded"},
    {SIGVTALRM, "virtual timer expired"},
    {SIGPROF, "profiling timer expired"},
    {SIGWINCH, "window changed"},
    {SIGIO, "I/O possible"},
    {SIGPWR, "power failure"},
    {SIGSYS, "bad system call"},
};

// Any other signal, the real-time ones included, by its number.
std::string signalDescription(int number) {
  for (const SignalName& name : kSignalNames) {
    if (name.number == number) {
      return name.description;
    }
  }
  return "signal " + std::to_string(number);
}

}  // namespace

// An exit code of 3 gives "exit status 3"; death by SIGSEGV gives "signal: segmentation fault",
// with " (core dumped)" added if a core was written. The last return covers stopped or continued
// children, which runProcess does not ask waitpid to report.
std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    return code == 0 ? "" : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signalDescription(WTERMSIG(status));
    if (WCOREDUMP(status)) {
      text += " (core dumped)";
    }
    return text;
  }
  return "unexpected wait status " + std::to_string(status);
}

std::string runCommand(const std::string& dir, const std::string& command,
                       const std::vector<std::string>& args) {
  return runProcess(dir, command, args, Streams::kLaunchers, Session::kLaunchers);
}

// The child leads a session without a controlling terminal, so Ctrl-C or a hangup in the
// launcher's terminal is not sent to it. The call still blocks until the child ends.
std::string runCommandInNewSession(const std::string& dir, const std::string& command,
                                   const std::vector<std::string>& args) {
  return runProcess(dir, command, args, Streams::kLaunchers, Session::kNew);
}

std::string checkTerminalAvailability(const std::string& terminalCmd) {
  // The null device keeps the path printed by which, and its complaints, off the launcher's
  // output. Any non-empty result gives the same message, whether which found nothing or could not
  // be started.
  if (!runProcess("", "which", {terminalCmd}, Streams::kNullDevice, Session::kLaunchers).empty()) {
    return "Terminal emulator not found: " + terminalCmd;
  }
  return "";
}
