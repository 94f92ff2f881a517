#ifndef ZLVR_TERMINAL_SELECTION_H_
#define ZLVR_TERMINAL_SELECTION_H_

#include <string>

// The terminal emulator that opens the client set-up, and the option word
// after which it takes the command to run in its window.
struct TerminalChoice {
  std::string terminalCmd;
  std::string terminalKey;
};

// Probes mate-terminal ("-x"), konsole ("-e") and gnome-terminal ("--") in
// that order and takes the first one installed; otherwise falls back to
// x-terminal-emulator ("-e") without probing it.
TerminalChoice selectTerminal();

#endif  // ZLVR_TERMINAL_SELECTION_H_
