#include "terminal_selection.h"

#include "command_runner.h"

TerminalChoice selectTerminal() {
  // Each emulator is asked for a process of its own that waits for its window:
  // by default mate-terminal hands the window to a running instance (or ends
  // with 255 when it served the window itself), konsole may do the same in
  // single-process mode, and gnome-terminal always returns at once, leaving
  // the window to its server. The launcher must end with the set-up instead.
  static const TerminalChoice probed[] = {
      {"mate-terminal", {"--disable-factory"}, "-x"},
      {"konsole", {"--separate"}, "-e"},
      // A GNOME desktop often has no x-terminal-emulator alternative.
      {"gnome-terminal", {"--wait"}, "--"},
  };
  for (const TerminalChoice& choice : probed) {
    if (checkTerminalAvailability(choice.terminalCmd).empty()) {
      return choice;
    }
  }
  return {"x-terminal-emulator", {}, "-e"};
}

std::vector<std::string> terminalArguments(const TerminalChoice& terminal,
                                           const std::string& script) {
  std::vector<std::string> args = terminal.terminalOptions;
  args.push_back(terminal.terminalKey);
  args.push_back("bash");
  args.push_back(script);
  return args;
}
