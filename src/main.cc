#include <string_view>

#include "desktop_notice.h"
#include "embedded_package.h"
#include "failure_line.h"
#include "install_sequence.h"
#include "package_stream.h"

// How long a terminal that returned at once may take to begin the set-up in
// its window; test installers are built with less.
#ifndef ZLVR_SETUP_START_SECONDS
#define ZLVR_SETUP_START_SECONDS 30
#endif

int main() {
  PackageText package;
  package.text = std::string_view(zlvrInstallerTarGzBase64, zlvrInstallerTarGzBase64Length);
  package.crc32c = zlvrInstallerTarGzBase64Crc32c;
  const std::string error = runInstallSequence(package, ZLVR_SETUP_START_SECONDS);
  if (!error.empty()) {
    writeFailureLine(error);
    // Started from the file manager, nobody sees standard error: the
    // desktop shows the failure too. The installer does not wait for it.
    if (!standardStreamsHaveTerminal()) {
      showDesktopNotice(error);
    }
    return 1;
  }
  return 0;
}
