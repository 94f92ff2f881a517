#include "terminal_selection.h"

#include "command_runner.h"

TerminalChoice selectTerminal() {
  static const TerminalChoice probed[] = {
      {"mate-terminal", "-x"},
      {"konsole", "-e"},
      // Its documented way to take a command line; a GNOME desktop often has
      // no x-terminal-emulator alternative.
      {"gnome-terminal", "--"},
  };
  for (const TerminalChoice& choice : probed) {
    if (checkTerminalAvailability(choice.terminalCmd).empty()) {
      return choice;
    }
  }
  return {"x-terminal-emulator", "-e"};
}
