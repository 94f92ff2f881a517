/*
 * Turns the argument list into ApiserverOptions in one pass from left to right, with an index that
 * ends up at the first positional argument. Each flag value is checked as it is met, and the first
 * problem ends the parse with its message. The work directory is looked at only once the flags are
 * done, and its existence is not checked here.
 */
#include "options.h"

#include <cstddef>
#include <string_view>

namespace {

// Writes port only on success. Leading zeros count towards the five characters: "00080" gives 80,
// "000080" is refused.
std::string parsePort(std::string_view text, std::uint16_t& port) {
  std::string invalid = "invalid value \"" + std::string(text) + "\" for -port: expected a number from 1 to 65535";
  // At most five digits keeps value at 99999 or less, so the sum below cannot overflow.
  if (text.empty() || text.size() > 5) {
    return invalid;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return invalid;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) {
    return invalid;
  }
  port = static_cast<std::uint16_t>(value);
  return "";
}

}  // namespace

// A repeated flag overwrites the earlier value, so the last one wins.
std::string parseOptions(const std::vector<std::string>& args, ApiserverOptions& options) {
  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // A lone "-" and an empty argument also count as positional.
    if (arg.size() < 2 || arg[0] != '-') {
      break;  // the first positional argument ends the flags
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return "bad flag syntax: " + std::string(arg);
    }
    std::string_view value;
    bool hasValue = false;
    // Only the first "=" splits: "-host=a=b" gives the value "a=b". With "-host=" the value is
    // empty but present, so the next argument is not consumed.
    std::size_t equals = name.find('=');
    if (equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    ++i;
    // Parsing goes on after a help flag, so "-h -port 0" still reports the bad port.
    if (name == "h" || name == "help") {
      if (hasValue) {
        return "flag -" + std::string(name) + " takes no value";
      }
      options.helpRequested = true;
      continue;
    }
    // Checked before a value is fetched, so an unknown flag at the end is reported as unknown, not
    // as lacking its argument.
    if (name != "log-level" && name != "host" && name != "port") {
      return "flag provided but not defined: -" + std::string(name);
    }
    if (!hasValue) {
      if (i == args.size()) {
        return "flag needs an argument: -" + std::string(name);
      }
      // The next argument is taken as it stands, even if it starts with a dash.
      value = args[i];
      ++i;
    }
    if (name == "log-level") {
      std::string error = parseLogLevel(value, options.logLevel);
      if (!error.empty()) {
        return "invalid value for -log-level: " + error;
      }
    } else if (name == "host") {
      if (value.empty()) {
        return "invalid value \"\" for -host: expected a host name or address";
      }
      options.host = std::string(value);
    } else {
      std::string error = parsePort(value, options.port);
      if (!error.empty()) {
        return error;
      }
    }
  }
  // Help needs no work directory, and positional arguments are then ignored.
  if (options.helpRequested) {
    return "";
  }
  std::size_t positional = args.size() - i;
  if (positional == 0) {
    return "missing the work directory argument";
  }
  if (positional > 1) {
    return "unexpected argument after the work directory: " + args[i + 1];
  }
  if (args[i].empty()) {
    return "the work directory argument is empty";
  }
  options.workDir = args[i];
  return "";
}

// The defaults in this text are written out by hand and must match the initial values in
// ApiserverOptions.
std::string usageText(const std::string& programName) {
  return "Usage: " + programName +
         " [-log-level debug|info|warn|error] [-host HOST] [-port PORT] WORKDIR\n"
         "  -log-level LEVEL  lowest level written to standard error (default info)\n"
         "  -host HOST        host name or address to listen on (default localhost)\n"
         "  -port PORT        TCP port to listen on (default 9443)\n"
         "  WORKDIR           existing directory for the module's working files\n";
}
