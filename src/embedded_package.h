#ifndef ZLVR_EMBEDDED_PACKAGE_H_
#define ZLVR_EMBEDDED_PACKAGE_H_

#include <cstddef>

// The installation package as one line of base64 text (a gzip-compressed GNU
// tar archive). Defined by the generated unit zlvr_installer_base64, which the
// build writes into the build tree. The text starts on a page boundary and its
// last page is padded, so that its pages can be released once decoded.
extern "C" const char zlvrInstallerTarGzBase64[];
extern "C" const std::size_t zlvrInstallerTarGzBase64Length;

#endif  // ZLVR_EMBEDDED_PACKAGE_H_
