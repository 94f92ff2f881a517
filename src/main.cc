#include <string_view>

#include "embedded_package.h"
#include "failure_line.h"
#include "install_sequence.h"

int main() {
  const std::string error = runInstallSequence(
      std::string_view(zlvrInstallerTarGzBase64, zlvrInstallerTarGzBase64Length));
  if (!error.empty()) {
    writeFailureLine(error);
    return 1;
  }
  return 0;
}
