#ifndef ZLVR_PACKAGE_STREAM_H_
#define ZLVR_PACKAGE_STREAM_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base64.h"
#include "crc32c.h"
#include "new_file.h"

// The package text that the executable carries, and the CRC-32C of it that
// the build recorded beside it (away from the text, so that a cut in the
// text cannot reach either).
struct PackageText {
  std::string_view text;
  std::uint32_t crc32c = 0;
};

// Failure texts of a package file that is cut short or damaged.
extern const char kPackageIncomplete[];
extern const char kPackageDamaged[];

// How the text is streamed: tests and benchmarks force the paths.
struct PackageStreamOptions {
  std::size_t pieceSize = std::size_t{1} << 20;  // text bytes read at a time
  Base64Isa base64Isa = Base64Isa::kBest;
  Crc32cIsa crc32cIsa = Crc32cIsa::kBest;
  NewFile::Method fileMethod = NewFile::Method::kUnnamedFirst;
};

// Reads the package text in pieces, from the executable's own file where it
// can (so that the text is never mapped in whole: a few MiB of memory,
// whatever its size), else from memory.
class PackageReader {
 public:
  // The text as embedded in this executable: found in /proc/self/exe at the
  // file offset of its address. Where that file cannot be read or the text
  // lies in no segment of it, the text is read from memory.
  static PackageReader forEmbedded(const PackageText& package);

  // The text from fd (owned from now on) at offset; fd < 0 reads memory.
  PackageReader(const PackageText& package, int fd, off_t offset);
  ~PackageReader();
  PackageReader(PackageReader&& other) noexcept;
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;
  PackageReader& operator=(PackageReader&&) = delete;

  bool readsFile() const { return fd_ >= 0; }

  // "" when the whole text is there; kPackageIncomplete where the file ends
  // before the text does. Touches no byte of the text in memory.
  std::string checkComplete() const;

  // Decodes the text into a new file at filePath, piece by piece, checking
  // its CRC-32C as it goes. The file appears under its name only when the
  // text decoded in full and its checksum matched; otherwise nothing stays.
  // Returns "", kPackageDamaged (checksum mismatch), the decoder's error
  // (a text that was never valid), or "open|write|link|close <filePath>:
  // <system error text>".
  std::string decodeBase64ToFile(const std::string& filePath,
                           const PackageStreamOptions& options = {}) const;

 private:
  PackageText package_;
  int fd_ = -1;
  off_t offset_ = 0;
};

// Whether the byte at address can be read without a fault; a mapping of a
// file past its end cannot. Asks the kernel to copy it, which reports the
// fault as an error instead of a signal.
bool byteReadable(const void* address);

#endif  // ZLVR_PACKAGE_STREAM_H_
