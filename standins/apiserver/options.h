#ifndef ZLVR_STANDINS_APISERVER_OPTIONS_H_
#define ZLVR_STANDINS_APISERVER_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "logger.h"

struct ApiserverOptions {
  LogLevel logLevel = LogLevel::Info;
  std::string host = "localhost";
  std::uint16_t port = 9443;
  std::string workDir;
  bool helpRequested = false;
};

// Parses the arguments after the program name in the usual single-dash flag
// style: "-name value" or "-name=value" (two dashes work too), flags first,
// "--" ends them, then exactly one positional argument, the work directory.
// Known flags: -log-level, -host, -port, and -h/-help. Returns "" on success,
// else a message naming the offending argument; options is then unspecified.
std::string parseOptions(const std::vector<std::string>& args, ApiserverOptions& options);

// The usage text, programName first.
std::string usageText(const std::string& programName);

#endif  // ZLVR_STANDINS_APISERVER_OPTIONS_H_
