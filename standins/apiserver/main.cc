// Stand-in for the local HTTP module: accepts the module's command line and
// serves a status page, so that the package can be installed and tested
// without the real module.
#include <string>
#include <unistd.h>
#include <vector>

#include "logger.h"
#include "options.h"
#include "server.h"

namespace {

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written <= 0) {
      return;  // standard streams gone: nothing left to tell
    }
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string programName = argc > 0 ? argv[0] : "apiserver";
  std::string::size_type slash = programName.rfind('/');
  if (slash != std::string::npos) {
    programName = programName.substr(slash + 1);
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ApiserverOptions options;
  std::string error = parseOptions(args, options);
  if (!error.empty()) {
    writeAll(2, programName + ": " + error + "\n" + usageText(programName));
    return 2;
  }
  if (options.helpRequested) {
    writeAll(1, usageText(programName));
    return 0;
  }

  Logger logger(options.logLevel);
  Server server(options, logger);
  error = server.open();
  if (error.empty()) {
    error = server.run();
  }
  if (!error.empty()) {
    logger.log(LogLevel::Error, error);
    return 1;
  }
  return 0;
}
