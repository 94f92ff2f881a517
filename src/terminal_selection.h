#ifndef ZLVR_TERMINAL_SELECTION_H_
#define ZLVR_TERMINAL_SELECTION_H_

#include <string>
#include <vector>

// The terminal emulator that opens the client set-up: the options that make it
// a process of its own which ends with its window, then the option word after
// which it takes the command to run in that window.
struct TerminalChoice {
  std::string terminalCmd;
  std::vector<std::string> terminalOptions;
  std::string terminalKey;
};

// Probes mate-terminal, konsole and gnome-terminal in that order and takes the
// first one installed; otherwise falls back to x-terminal-emulator ("-e")
// without probing it.
TerminalChoice selectTerminal();

// The arguments that open the terminal on "bash" running script.
std::vector<std::string> terminalArguments(const TerminalChoice& terminal,
                                           const std::string& script);

#endif  // ZLVR_TERMINAL_SELECTION_H_
