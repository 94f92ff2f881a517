#ifndef ZLVR_COMMAND_RUNNER_H_
#define ZLVR_COMMAND_RUNNER_H_

#include <string>
#include <vector>

// Runs command with args in dir (the launcher's own directory when dir is
// empty) on the launcher's own standard streams and waits for it without a
// time limit. A command without "/" is looked up on PATH; a match in a
// relative PATH entry is refused. The child gets argv[0] = command, the
// launcher's environment with PWD set to the absolute form of a non-empty dir.
// Returns "" when the child exited with status 0, else the error text, e.g.
// `exec: "tar": executable file not found in $PATH`, "chdir <dir>: <reason>",
// "fork/exec <path>: <reason>", "exit status 2" or "signal: killed".
std::string runCommand(const std::string& dir, const std::string& command,
                       const std::vector<std::string>& args);

// As runCommand, with the child in a session (and so a process group) of its
// own: a hang-up of the launcher's terminal, or Ctrl+C typed there, reaches
// the launcher and the children of its own group, not this one.
std::string runCommandInNewSession(const std::string& dir, const std::string& command,
                                   const std::vector<std::string>& args);

// Asks `which terminalCmd`, with its standard streams on the null device, so
// the probe shows nothing. Returns "" when the emulator is installed, else
// "Terminal emulator not found: <terminalCmd>".
std::string checkTerminalAvailability(const std::string& terminalCmd);

// The text for a waitpid() status that is not a clean exit with status 0:
// "exit status N" or "signal: <description>[ (core dumped)]"; "" for status 0.
std::string describeWaitStatus(int status);

#endif  // ZLVR_COMMAND_RUNNER_H_
