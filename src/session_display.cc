/*
 * Replaces the display file in the package directory in one pass: unlink first, then open, write
 * and complete a new file, returning the first error text met.
 */
#include "session_display.h"

#include <unistd.h>

#include <cerrno>

#include "new_file.h"
#include "system_error.h"

namespace {

const char kDisplayName[] = "install_ondrela.display";

}  // namespace

std::string writeSessionDisplay(const std::string& packageDir, const std::string& display) {
  const std::string path = packageDir + "/" + kDisplayName;
  // ENOENT passes, since with no old entry there is nothing to remove.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return "remove " + path + ": " + systemErrorText(errno);
  }
  if (display.empty()) {
    return "";
  }
  NewFile file;
  std::string error = file.open(path, NewFile::Method::kNamed);
  if (!error.empty()) {
    return error;
  }
  const std::string line = display + "\n";
  error = file.write(line.data(), line.size());
  if (!error.empty()) {
    return error;
  }
  return file.complete();
}
