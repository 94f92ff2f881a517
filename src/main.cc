#include <string_view>

#include "embedded_package.h"
#include "failure_line.h"
#include "install_sequence.h"
#include "package_stream.h"

int main() {
  PackageText package;
  package.text = std::string_view(zlvrInstallerTarGzBase64, zlvrInstallerTarGzBase64Length);
  package.crc32c = zlvrInstallerTarGzBase64Crc32c;
  const std::string error = runInstallSequence(package);
  if (!error.empty()) {
    writeFailureLine(error);
    return 1;
  }
  return 0;
}
