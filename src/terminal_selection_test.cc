/*
 * Runs selectTerminal() with PATH cut down to a temporary bin directory that holds shell stubs for
 * the emulators of the case and, in all cases but one, for which. The which stub logs each name it
 * is asked about, so a case can check the choice, the arguments built from it and the order of the
 * probes.
 */
#include "terminal_selection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct SelectionCase {
  const char* name;
  std::vector<std::string> installed;  // stand-ins on PATH besides which
  bool withWhich;
  std::string terminalCmd;
  std::vector<std::string> terminalArgs;  // for the set-up script "./s.sh"
  // The names in the order which was asked about them; probing stops at the first hit, so later
  // names must be absent.
  std::vector<std::string> probes;
};

// A which that records each name it is asked about and finds only programs
// in its own directory.
const char kWhich[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$1\" >> \"${0%/*}/../probes\"\n"
    "echo noise\n"
    "test -x \"${0%/*}/$1\"\n";

// A file that does not exist gives no lines, as in the "which missing" case, where no stub writes
// the log.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

void writeExecutable(const std::string& path, const std::string& content) {
  // The temporary stream is closed at the end of this statement, so the script is complete and no
  // longer open for writing when it is run.
  std::ofstream(path) << content;
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

TEST(SelectTerminalTest, TakesTheFirstInstalledEmulatorInOrder) {
  const std::vector<std::string> allProbes = {"mate-terminal", "konsole", "gnome-terminal"};
  const std::vector<std::string> mate = {"--disable-factory", "-x", "bash", "./s.sh"};
  const std::vector<std::string> konsole = {"--separate", "-e", "bash", "./s.sh"};
  const std::vector<std::string> gnome = {"--wait", "--", "bash", "./s.sh"};
  const std::vector<std::string> fallback = {"-e", "bash", "./s.sh"};
  const std::vector<SelectionCase> cases = {
      {"all installed", {"mate-terminal", "konsole", "gnome-terminal", "x-terminal-emulator"},
       true, "mate-terminal", mate, {"mate-terminal"}},
      {"konsole only", {"konsole", "x-terminal-emulator"}, true, "konsole", konsole,
       {"mate-terminal", "konsole"}},
      {"konsole before gnome-terminal", {"gnome-terminal", "konsole"}, true, "konsole", konsole,
       {"mate-terminal", "konsole"}},
      {"gnome-terminal only", {"gnome-terminal", "x-terminal-emulator"}, true, "gnome-terminal",
       gnome, allProbes},
      {"none installed", {"x-terminal-emulator"}, true, "x-terminal-emulator", fallback,
       allProbes},
      {"fallback is not probed", {}, true, "x-terminal-emulator", fallback, allProbes},
      {"which missing", {"mate-terminal", "konsole", "gnome-terminal"}, false,
       "x-terminal-emulator", fallback, {}},
  };

  const char* savedPath = std::getenv("PATH");
  // Copied, because the setenv calls below may invalidate the pointer that getenv returned.
  const std::string oldPath = savedPath != nullptr ? savedPath : "";
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pattern = (fs::temp_directory_path() / "terminal_selection_test.XXXXXX").string();
    // mkdtemp fills in the X characters in the buffer itself, so pattern holds the real directory
    // name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string root = pattern;
    fs::create_directory(root + "/bin");
    if (c.withWhich) {
      writeExecutable(root + "/bin/which", kWhich);
    }
    for (const std::string& name : c.installed) {
      writeExecutable(root + "/bin/" + name, "#!/bin/sh\nexit 0\n");
    }
    // With only the stub directory on PATH, emulators installed on the machine cannot affect the
    // choice. PATH belongs to the whole process, so it is put back right after the call, before
    // any check.
    setenv("PATH", (root + "/bin").c_str(), 1);
    const TerminalChoice choice = selectTerminal();
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(choice.terminalCmd, c.terminalCmd);
    EXPECT_EQ(terminalArguments(choice, "./s.sh"), c.terminalArgs);
    EXPECT_EQ(readLines(root + "/probes"), c.probes);
    fs::remove_all(root);
  }
}

}  // namespace
