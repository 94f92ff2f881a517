/*
 * Starts real child processes through the launcher functions and compares the returned text, and
 * what the children report, with expected values. The fixture builds a fresh directory whose bin
 * is the whole PATH, and tests put a recorder program or small shell scripts there. A child finds
 * the report file through the inherited ZLVR_RECORD, and the test reads it back as key=value lines
 * or as raw text. Several table tests call TearDown and SetUp themselves for each case.
 * Environment, working directory, descriptors and signal actions belong to the whole process, so
 * these tests can't run side by side in threads.
 */
#include "command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh directory that is also its working directory,
// with PATH, PWD and the working directory restored afterwards.
class RunnerTest : public ::testing::Test {
 public:
  // The old directory, PATH and PWD are saved before anything is changed, because TearDown puts
  // back exactly what was saved here.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "command_runner_test.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Resolves symlinks in the temporary path: tests compare root_ as plain text with the
    // directories and descriptor paths a child reports.
    root_ = fs::canonical(pattern).string();
    savedCwd_ = fs::current_path();
    savedPath_ = optionalEnv("PATH");
    savedPwd_ = optionalEnv("PWD");
    fs::current_path(root_);
    setenv("ZLVR_RECORD", recordPath().c_str(), 1);
    fs::create_directory(root_ + "/bin");
    // With bin as the sole entry, "tar" or "which" is found only if the test put it there,
    // whatever the machine has installed. Scripts still start because their "#!/bin/sh" line is
    // absolute.
    setenv("PATH", (root_ + "/bin").c_str(), 1);
  }

  // Also run between the cases of a table, where it clears the ZLVR_ variables a case set; a
  // leftover ZLVR_EXIT_STATUS would otherwise carry over into the next child.
  void TearDown() override {
    // Must come before remove_all: a process left in a deleted directory would fail at the
    // current_path() call of the next SetUp.
    fs::current_path(savedCwd_);
    restoreEnv("PATH", savedPath_);
    restoreEnv("PWD", savedPwd_);
    unsetenv("ZLVR_RECORD");
    unsetenv("ZLVR_EXIT_STATUS");
    unsetenv("ZLVR_SIGNAL");
    unsetenv("ZLVR_MARK");
    fs::remove_all(root_);
  }

  // Keeps "unset" (nullopt) apart from "set but empty". The value is copied because a later setenv
  // may invalidate the pointer from getenv.
  static std::optional<std::string> optionalEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }

  static void restoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  // Lies inside root_, so a new directory starts without a record and nothing from an earlier case
  // can be read.
  std::string recordPath() const { return root_ + "/record"; }

  // The recorder under the given path (relative to the test directory).
  void installRecorder(const std::string& path) const {
    fs::create_directories(fs::path(root_ + "/" + path).parent_path());
    // Throws if the path already exists, so a name can be installed once per directory. The child
    // is started under the link's name, which lets one program play prog, tar or which.
    fs::create_symlink(ZLVR_CHILD_RECORDER, root_ + "/" + path);
  }

  // Takes a path relative to root_. A failed ASSERT here leaves this helper only; the calling test
  // goes on with a failure recorded.
  void writeFile(const std::string& path, const std::string& content, mode_t mode) const {
    const std::string full = root_ + "/" + path;
    fs::create_directories(fs::path(full).parent_path());
    // The temporary stream is closed at the end of this statement. That flushes the content and
    // leaves no writer open, since Linux refuses to execute a file that is open for writing.
    std::ofstream(full) << content;
    // An explicit chmod gives exactly this mode, independent of the umask and of the default mode
    // of a new file.
    ASSERT_EQ(chmod(full.c_str(), mode), 0);
  }

  // A script that appends its label to the record.
  void writeLabelScript(const std::string& path, const std::string& label) const {
    // The label sits between single quotes in the script, so it must not contain one.
    // "$ZLVR_RECORD" is expanded by the shell at run time, and ">>" makes a second run visible as
    // a second line.
    writeFile(path, "#!/bin/sh\nprintf '%s\\n' '" + label + "' >> \"$ZLVR_RECORD\"\n", 0755);
  }

  // Returns the values in the order they were written, one per matching line, and an empty vector
  // when there is no record. For key "env", the line "env=ZLVR_MARK=kept" yields "ZLVR_MARK=kept".
  std::vector<std::string> recorded(const std::string& key) const {
    std::ifstream record(recordPath());
    std::vector<std::string> values;
    std::string line;
    while (std::getline(record, line)) {
      // Comparing the "=" as well keeps a key from matching a longer one that merely starts with
      // it.
      if (line.compare(0, key.size() + 1, key + "=") == 0) {
        values.push_back(line.substr(key.size() + 1));
      }
    }
    return values;
  }

  // Gives "" when the record doesn't exist, which is how a test sees that no script ran.
  std::string recordText() const {
    std::ifstream record(recordPath());
    std::stringstream text;
    text << record.rdbuf();
    return text.str();
  }

  std::string root_;
  fs::path savedCwd_;
  // nullopt means the variable was unset and has to be unset again, not set to "".
  std::optional<std::string> savedPath_;
  std::optional<std::string> savedPwd_;
};

// Expands every placeholder: with root "/tmp/t", "{root}/a:{root}/b" becomes "/tmp/t/a:/tmp/t/b".
// The search restarts at the beginning each time, so root itself must not contain "{root}" or the
// loop would not end.
std::string replaceRoot(std::string text, const std::string& root) {
  const std::string placeholder = "{root}";
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
    text.replace(at, placeholder.size(), root);
  }
  return text;
}

// prepare runs after the recorder is installed as bin/prog and with the test directory current, so
// relative paths in it land there. It reaches writeFile through a RunnerTest reference, which
// requires the fixture's members to be public.
struct OutcomeCase {
  const char* name;
  std::function<void(RunnerTest&)> prepare;
  std::string dir;
  std::string command;
  std::string expected;  // "{root}" stands for the test directory
};

TEST_F(RunnerTest, ReturnsTheTextOfEachOutcome) {
  // A directory that can't be reached is expected as a "chdir" error, while an existing path that
  // is no directory is reported against the resolved program. A failed lookup wins over both.
  const std::vector<OutcomeCase> cases = {
      {"exit status 0 is success", [](RunnerTest&) {}, "", "prog", ""},
      {"not on PATH", [](RunnerTest&) {}, "", "tar",
       "exec: \"tar\": executable file not found in $PATH"},
      {"a directory of that name is no match",
       [](RunnerTest&) { fs::create_directory("bin/tar"); }, "", "tar",
       "exec: \"tar\": executable file not found in $PATH"},
      {"a file nobody may execute is no match",
       [](RunnerTest& t) { t.writeFile("bin/tar", "", 0644); },
       "", "tar", "exec: \"tar\": executable file not found in $PATH"},
      {"lookup fails before the directory is checked", [](RunnerTest&) {}, "./missing", "tar",
       "exec: \"tar\": executable file not found in $PATH"},
      {"missing directory", [](RunnerTest&) {}, "./zlvr_installer", "prog",
       "chdir ./zlvr_installer: no such file or directory"},
      {"missing directory below a file",
       [](RunnerTest& t) { t.writeFile("plain", "", 0644); },
       "plain/sub", "prog", "chdir plain/sub: not a directory"},
      {"directory that is a file",
       [](RunnerTest& t) { t.writeFile("plain", "", 0644); },
       "plain", "prog", "fork/exec {root}/bin/prog: not a directory"},
      {"not a program",
       [](RunnerTest& t) {
         // Executable, but with neither "#!" nor a known binary header, so the kernel rejects it.
         // The expected error shows that no shell is tried as a fallback, as execvp would do.
         t.writeFile("bin/garbage", "\x01\x02junk", 0755);
       },
       "", "garbage", "fork/exec {root}/bin/garbage: exec format error"},
      {"path given, not executable",
       [](RunnerTest& t) { t.writeFile("tool", "", 0644); },
       "", "./tool", "fork/exec ./tool: permission denied"},
      {"path given, missing", [](RunnerTest&) {}, "", "./tool",
       "fork/exec ./tool: no such file or directory"},
      {"exit status", [](RunnerTest&) { setenv("ZLVR_EXIT_STATUS", "2", 1); }, "", "prog",
       "exit status 2"},
      {"exit status in a directory",
       [](RunnerTest&) {
         fs::create_directory("zlvr_installer");
         setenv("ZLVR_EXIT_STATUS", "1", 1);
       },
       "./zlvr_installer", "prog", "exit status 1"},
      {"killed", [](RunnerTest&) { setenv("ZLVR_SIGNAL", "9", 1); }, "", "prog",
       "signal: killed"},
      {"terminated", [](RunnerTest&) { setenv("ZLVR_SIGNAL", "15", 1); }, "", "prog",
       "signal: terminated"},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    // Gives the case a new root_, so the one from before the loop is gone by now. This is why the
    // tables carry "{root}" and expand it only at the time of comparison.
    SetUp();
    installRecorder("bin/prog");
    c.prepare(*this);
    EXPECT_EQ(runCommand(c.dir, c.command, {"arg"}), replaceRoot(c.expected, root_));
  }
}

// Paths are relative to the test directory. A labelled script writes its own path, so the record
// tells which of several "prog" files was started.
struct LookupCase {
  const char* name;
  std::string path;                    // "{root}" stands for the test directory
  std::vector<std::string> labelled;   // scripts "prog" that record their own path
  std::vector<std::string> plainFiles; // non-executable files "prog"
  std::vector<std::string> dirs;       // directories named "prog"
  std::string expectedError;
  std::string expectedRunner;          // the script that ran, if any
};

TEST_F(RunnerTest, LooksUpThePathInOrder) {
  // A match in a relative entry ends the lookup with this error. The refused cases with b/prog
  // also hold a valid script further along PATH, which must not run instead. Empty entries count
  // as the current directory, so ":{root}/b" finds ./prog first and is refused.
  const std::string refused =
      "exec: \"prog\": cannot run executable found relative to current directory";
  const std::vector<LookupCase> cases = {
      {"first match wins", "{root}/a:{root}/b", {"a/prog", "b/prog"}, {}, {}, "", "a/prog"},
      {"later entry after a miss", "{root}/none:{root}/b", {"b/prog"}, {}, {}, "", "b/prog"},
      {"directory skipped", "{root}/a:{root}/b", {"b/prog"}, {}, {"a/prog"}, "", "b/prog"},
      {"non-executable file skipped", "{root}/a:{root}/b", {"b/prog"}, {"a/prog"}, {}, "",
       "b/prog"},
      {"absolute match before the current directory", "{root}/b:.", {"b/prog", "prog"}, {}, {},
       "", "b/prog"},
      {"dot entry refused", ".:{root}/b", {"prog", "b/prog"}, {}, {}, refused, ""},
      {"leading empty entry refused", ":{root}/b", {"prog", "b/prog"}, {}, {}, refused, ""},
      {"empty entry in the middle refused", "{root}/a::{root}/b", {"prog", "b/prog"}, {}, {},
       refused, ""},
      {"trailing empty entry refused", "{root}/a:", {"prog"}, {}, {}, refused, ""},
      {"relative named entry refused", "rel:{root}/b", {"rel/prog", "b/prog"}, {}, {}, refused,
       ""},
      {"relative entry without a match is passed over", "rel:{root}/b", {"b/prog"}, {}, {}, "",
       "b/prog"},
      {"empty PATH finds nothing", "", {"prog"}, {}, {},
       "exec: \"prog\": executable file not found in $PATH", ""},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (const std::string& script : c.labelled) {
      writeLabelScript(script, script);
    }
    for (const std::string& file : c.plainFiles) {
      writeFile(file, "#!/bin/sh\n", 0644);
    }
    for (const std::string& dir : c.dirs) {
      fs::create_directories(dir);
    }
    // Replaces the PATH from SetUp; bin is no longer searched unless a case names it.
    setenv("PATH", replaceRoot(c.path, root_).c_str(), 1);
    EXPECT_EQ(runCommand("", "prog", {}), c.expectedError);
    // Comparing the whole text proves that the expected script ran once and no other ran: "a/prog"
    // must give exactly "a/prog\n".
    EXPECT_EQ(recordText(), c.expectedRunner.empty() ? "" : c.expectedRunner + "\n");
  }
}

TEST_F(RunnerTest, PassesTheCommandNameThenTheArguments) {
  installRecorder("bin/tar");
  // The argument with a space and the empty one would be split or lost if a shell took part. The
  // first recorded value is the command as given, not the path found for it.
  ASSERT_EQ(runCommand("", "tar", {"-xzvf", "two words", "", "zlvr_installer.tar.gz"}), "");
  EXPECT_EQ(recorded("arg"),
            (std::vector<std::string>{"tar", "-xzvf", "two words", "", "zlvr_installer.tar.gz"}));
}

struct DirectoryCase {
  const char* name;
  std::string dir;          // "{root}" stands for the test directory
  std::string expectedPwd;  // likewise
};

// All four spellings lead to the same directory; "./zlvr_installer/../zlvr_installer/" must lose
// both the ".." and the trailing slash in PWD. The list comparison also fixes the order, with the
// new PWD after the inherited entry.
TEST_F(RunnerTest, RunsInTheDirectoryWithPwdSetToItsAbsoluteForm) {
  const std::vector<DirectoryCase> cases = {
      {"relative", "./zlvr_installer", "{root}/zlvr_installer"},
      {"relative without dot", "zlvr_installer", "{root}/zlvr_installer"},
      {"relative, not clean", "./zlvr_installer/../zlvr_installer/", "{root}/zlvr_installer"},
      {"absolute", "{root}/zlvr_installer", "{root}/zlvr_installer"},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    installRecorder("bin/prog");
    fs::create_directory("zlvr_installer");
    // A value that differs from every expected one, so a PWD that was passed on unchanged or
    // listed twice would show.
    setenv("PWD", "/inherited", 1);
    setenv("ZLVR_MARK", "kept", 1);
    ASSERT_EQ(runCommand(replaceRoot(c.dir, root_), "prog", {}), "");
    EXPECT_EQ(recorded("cwd"), std::vector<std::string>{root_ + "/zlvr_installer"});
    // Replaced, not duplicated; the rest of the environment is inherited.
    EXPECT_EQ(recorded("env"), (std::vector<std::string>{"ZLVR_MARK=kept",
                                                         "PWD=" + replaceRoot(c.expectedPwd, root_)}));
  }
}

TEST_F(RunnerTest, KeepsTheEnvironmentAndDirectoryWithoutADirectory) {
  installRecorder("bin/prog");
  setenv("PWD", "/inherited", 1);
  setenv("ZLVR_MARK", "kept", 1);
  ASSERT_EQ(runCommand("", "prog", {}), "");
  EXPECT_EQ(recorded("cwd"), std::vector<std::string>{root_});
  std::vector<std::string> env = recorded("env");
  // Here PWD keeps its inherited place, which depends on the environment the test process was
  // started with, so the order is made fixed before comparing.
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, (std::vector<std::string>{"PWD=/inherited", "ZLVR_MARK=kept"}));
}

// Points the process's descriptors 0 to 2 at files of the test for the
// duration of a call.
class StandardStreams {
 public:
  // Files are named prefix0 to prefix2. While they are in place, output of the test framework goes
  // to them too, so callers restore the streams before they assert.
  explicit StandardStreams(const std::string& prefix) {
    for (int fd = 0; fd <= 2; ++fd) {
      paths_[fd] = prefix + std::to_string(fd);
      // Keeps the original open under a spare number; dup2 below closes the one at fd.
      saved_[fd] = dup(fd);
      const int file = open(paths_[fd].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      dup2(file, fd);
      close(file);
    }
  }
  ~StandardStreams() { restore(); }
  // Can be called early and again from the destructor: a slot set to -1 is skipped the second
  // time.
  void restore() {
    for (int fd = 0; fd <= 2; ++fd) {
      if (saved_[fd] >= 0) {
        dup2(saved_[fd], fd);
        close(saved_[fd]);
        saved_[fd] = -1;
      }
    }
  }
  const std::string& path(int fd) const { return paths_[fd]; }

 private:
  std::string paths_[3];
  int saved_[3] = {-1, -1, -1};
};

TEST_F(RunnerTest, HandsTheChildTheLaunchersOwnDescriptors) {
  installRecorder("bin/prog");
  fs::create_directory("zlvr_installer");
  // The prefix is absolute, so the paths reported by the child can be compared although it runs in
  // another directory.
  StandardStreams streams(root_ + "/stream");
  const std::string error = runCommand("./zlvr_installer", "prog", {});
  // Comes before the assertions, as a failure message would otherwise end up in a file that
  // TearDown deletes.
  streams.restore();
  ASSERT_EQ(error, "");
  EXPECT_EQ(recorded("fd0"), std::vector<std::string>{streams.path(0)});
  EXPECT_EQ(recorded("fd1"), std::vector<std::string>{streams.path(1)});
  EXPECT_EQ(recorded("fd2"), std::vector<std::string>{streams.path(2)});
}

TEST_F(RunnerTest, StartsAChildInANewSessionOnlyWhenAsked) {
  installRecorder("bin/prog");
  ASSERT_EQ(runCommand("", "prog", {}), "");
  ASSERT_EQ(runCommandInNewSession("", "prog", {}), "");
  // Both runs append to the same record, so index 0 is the plain child and index 1 the one in a
  // new session.
  const std::vector<std::string> pids = recorded("pid");
  const std::vector<std::string> sessions = recorded("session");
  ASSERT_EQ(pids.size(), 2u);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0], std::to_string(getsid(0)));
  // The leader of its own session: a hang-up or Ctrl+C of the launcher's
  // terminal is not sent to it.
  EXPECT_EQ(sessions[1], pids[1]);
  EXPECT_NE(sessions[1], std::to_string(getsid(0)));
}

TEST_F(RunnerTest, ProbeRunsWhichSilentlyWithTheTerminalName) {
  installRecorder("bin/which");
  // Points the streams at ordinary files first. If the test itself were run with its output on
  // /dev/null, the checks below would pass even for a probe that merely inherits its streams.
  StandardStreams streams(root_ + "/stream");
  const std::string error = checkTerminalAvailability("mate-terminal");
  streams.restore();
  EXPECT_EQ(error, "");
  EXPECT_EQ(recorded("arg"), (std::vector<std::string>{"which", "mate-terminal"}));
  EXPECT_EQ(recorded("fd0"), std::vector<std::string>{"/dev/null"});
  EXPECT_EQ(recorded("fd1"), std::vector<std::string>{"/dev/null"});
  EXPECT_EQ(recorded("fd2"), std::vector<std::string>{"/dev/null"});
}

// A missing which, a non-zero exit and a death by signal must all give the same text, without the
// underlying error from running it.
TEST_F(RunnerTest, ProbeReportsAnyFailureOfWhichAsNotFound) {
  const std::string notFound = "Terminal emulator not found: konsole";
  struct Case {
    const char* name;
    std::string which;  // script body; empty: no which at all
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"which missing", "", notFound},
      {"name not on PATH", "echo noise; echo noise >&2; exit 1", notFound},
      {"which killed", "kill -9 $$", notFound},
      {"name on PATH", "echo /usr/bin/konsole", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // With no script written, bin has no which at all, and the lookup of which itself fails.
    if (!c.which.empty()) {
      writeFile("bin/which", "#!/bin/sh\n" + c.which + "\n", 0755);
    }
    EXPECT_EQ(checkTerminalAvailability("konsole"), c.expected);
  }
}

// W_EXITCODE(status, signal) puts the exit status in bits 8 to 15 and the signal in the low seven:
// exit status 255 is 0xff00. Signal 24 appears with and without the core flag, so the suffix has
// to follow the flag and not the signal. Signals 32, 34 and 64 have no name and fall back to their
// number.
TEST(DescribeWaitStatusTest, NamesExitStatusesAndSignals) {
  // The bit that WCOREDUMP tests; signal 11 with it is 0x8b, shown as status 139 in a failure
  // message.
  const int coreFlag = 0x80;
  // Signals by their x86-64 Linux numbers, so that the names are checked
  // against the numbering too.
  const std::vector<std::pair<int, std::string>> cases = {
      {W_EXITCODE(0, 0), ""},
      {W_EXITCODE(1, 0), "exit status 1"},
      {W_EXITCODE(255, 0), "exit status 255"},
      {W_EXITCODE(0, 1), "signal: hangup"},
      {W_EXITCODE(0, 2), "signal: interrupt"},
      {W_EXITCODE(0, 3) | coreFlag, "signal: quit (core dumped)"},
      {W_EXITCODE(0, 5), "signal: trace/breakpoint trap"},
      {W_EXITCODE(0, 6) | coreFlag, "signal: aborted (core dumped)"},
      {W_EXITCODE(0, 7), "signal: bus error"},
      {W_EXITCODE(0, 9), "signal: killed"},
      {W_EXITCODE(0, 10), "signal: user defined signal 1"},
      {W_EXITCODE(0, 11) | coreFlag, "signal: segmentation fault (core dumped)"},
      {W_EXITCODE(0, 12), "signal: user defined signal 2"},
      {W_EXITCODE(0, 15), "signal: terminated"},
      {W_EXITCODE(0, 16), "signal: stack fault"},
      {W_EXITCODE(0, 17), "signal: child exited"},
      {W_EXITCODE(0, 19), "signal: stopped (signal)"},
      {W_EXITCODE(0, 20), "signal: stopped"},
      {W_EXITCODE(0, 23), "signal: urgent I/O condition"},
      {W_EXITCODE(0, 24), "signal: CPU time limit exceeded"},
      {W_EXITCODE(0, 24) | coreFlag, "signal: CPU time limit exceeded (core dumped)"},
      {W_EXITCODE(0, 25), "signal: file size limit exceeded"},
      {W_EXITCODE(0, 28), "signal: window changed"},
      {W_EXITCODE(0, 29), "signal: I/O possible"},
      {W_EXITCODE(0, 30), "signal: power failure"},
      {W_EXITCODE(0, 31) | coreFlag, "signal: bad system call (core dumped)"},
      {W_EXITCODE(0, 32), "signal: signal 32"},
      {W_EXITCODE(0, 34), "signal: signal 34"},
      {W_EXITCODE(0, 64), "signal: signal 64"},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(describeWaitStatus(status), expected) << "status " << status;
  }
}

// Children that kill themselves with signals whose default action ends the
// process without a core image.
TEST_F(RunnerTest, NamesTheSignalThatEndedTheChild) {
  struct Case {
    int number;
    std::string expected;
  };
  // The real-time entries assume SIGRTMIN is 34 and SIGRTMAX 64, as with glibc on Linux: 34 + 6
  // gives "signal 40".
  const Case cases[] = {
      {SIGUSR1, "signal: user defined signal 1"},
      {SIGALRM, "signal: alarm clock"},
      {SIGSTKFLT, "signal: stack fault"},
      {SIGVTALRM, "signal: virtual timer expired"},
      {SIGIO, "signal: I/O possible"},
      {SIGPWR, "signal: power failure"},
      {SIGRTMIN + 6, "signal: signal 40"},
      {SIGRTMAX, "signal: signal 64"},
  };
  // Installed once, since this loop keeps one directory for all rounds: ZLVR_SIGNAL is overwritten
  // each time and the growing record isn't read.
  installRecorder("bin/prog");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The child inherits ignored signals; these must have their default action.
    struct sigaction saved {};
    // Zero-initialised, so no flags are set along with the default action.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // Changes the test process itself, because an ignored signal stays ignored across exec; a
    // handler would be reset to the default anyway.
    ASSERT_EQ(sigaction(c.number, &byDefault, &saved), 0);
    setenv("ZLVR_SIGNAL", std::to_string(c.number).c_str(), 1);
    const std::string error = runCommand("", "prog", {});
    // Put back before the check, so the next round and later tests find the action they started
    // with.
    sigaction(c.number, &saved, nullptr);
    EXPECT_EQ(error, c.expected);
  }
}

}  // namespace
