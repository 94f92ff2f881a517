#ifndef ZLVR_EMBEDDED_PACKAGE_H_
#define ZLVR_EMBEDDED_PACKAGE_H_

#include <cstddef>
#include <cstdint>

// The installation package as one line of base64 text (a gzip-compressed GNU
// tar archive), its length and its CRC-32C. Defined by the generated unit
// zlvr_installer_base64, which the build writes into the build tree. The
// text lies last in the executable's file, in a segment of its own, so that
// a file cut short loses nothing but text; the length and the checksum lie
// among the other constants, before it.
extern "C" const char zlvrInstallerTarGzBase64[];
extern "C" const std::size_t zlvrInstallerTarGzBase64Length;
extern "C" const std::uint32_t zlvrInstallerTarGzBase64Crc32c;

#endif  // ZLVR_EMBEDDED_PACKAGE_H_
