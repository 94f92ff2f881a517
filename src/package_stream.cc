#include "package_stream.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "system_error.h"

const char kPackageIncomplete[] =
    "installer file is incomplete: download install_zlvr again";
const char kPackageDamaged[] = "installer is damaged: download install_zlvr again";

namespace {

const char kSelf[] = "/proc/self/exe";

struct TextLocation {
  std::uintptr_t begin;
  std::uintptr_t end;
  bool found = false;
  off_t offset = 0;
};

// Finds the file offset of the text in the main program's loadable segments
// (the first object reported), counting only the part of a segment that the
// file backs.
int locateText(dl_phdr_info* info, std::size_t, void* data) {
  auto* where = static_cast<TextLocation*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (where->begin >= start && where->end <= start + segment.p_filesz) {
      where->found = true;
      where->offset = static_cast<off_t>(segment.p_offset + (where->begin - start));
      break;
    }
  }
  return 1;  // the main program only
}

// Reads exactly size bytes at offset; false with errno set, or with errno 0
// where the file ends first.
bool readAt(int fd, unsigned char* buffer, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t got = pread(fd, buffer, size, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      errno = 0;
      return false;
    }
    buffer += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

}  // namespace

bool byteReadable(const void* address) {
  int ends[2];
  // Without a pipe there is no asking; the text is then taken as whole.
  if (pipe2(ends, O_CLOEXEC) != 0) return true;
  const bool readable = write(ends[1], address, 1) == 1 || errno != EFAULT;
  (void)close(ends[0]);
  (void)close(ends[1]);
  return readable;
}

PackageReader PackageReader::forEmbedded(const PackageText& package) {
  if (package.text.empty()) return PackageReader(package, -1, 0);
  TextLocation where;
  where.begin = reinterpret_cast<std::uintptr_t>(package.text.data());
  where.end = where.begin + package.text.size();
  dl_iterate_phdr(locateText, &where);
  if (!where.found) return PackageReader(package, -1, 0);
  // Without /proc (or without leave to read the file) the text is read
  // from memory instead.
  const int fd = open(kSelf, O_RDONLY | O_CLOEXEC);
  return PackageReader(package, fd, where.offset);
}

PackageReader::PackageReader(const PackageText& package, int fd, off_t offset)
    : package_(package), fd_(fd), offset_(offset) {}

PackageReader::PackageReader(PackageReader&& other) noexcept
    : package_(other.package_), fd_(other.fd_), offset_(other.offset_) {
  other.fd_ = -1;
}

PackageReader::~PackageReader() {
  if (fd_ >= 0) (void)close(fd_);
}

std::string PackageReader::checkComplete() const {
  const std::size_t length = package_.text.size();
  if (length == 0) return "";
  if (fd_ < 0) {
    // Where the file ends, the mapping ends: its last byte tells.
    return byteReadable(package_.text.data() + length - 1) ? "" : kPackageIncomplete;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) return std::string("stat ") + kSelf + ": " + systemErrorText(errno);
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) <
                            static_cast<std::uint64_t>(offset_) + length) {
    return kPackageIncomplete;
  }
  return "";
}

std::string PackageReader::decodeBase64ToFile(const std::string& filePath,
                                        const PackageStreamOptions& options) const {
  NewFile file;
  // An unnamed file is given its name through /proc, which reading the
  // text from memory suggests is not there.
  std::string error =
      file.open(filePath, fd_ >= 0 ? options.fileMethod : NewFile::Method::kNamed);
  if (!error.empty()) return error;

  const std::string_view text = package_.text;
  const std::size_t pieceSize = options.pieceSize == 0 ? 1 : options.pieceSize;
  std::unique_ptr<unsigned char[]> piece(fd_ >= 0 ? new unsigned char[pieceSize] : nullptr);
  std::unique_ptr<unsigned char[]> out(new unsigned char[base64DecodeBufferSize(pieceSize)]);
  Base64Decoder decoder(options.base64Isa);
  std::uint32_t crc = 0;
  // After a decoding error the text is still read to its end: only the
  // checksum tells a damaged text from one that was never valid.
  std::string decodeError;
  for (std::size_t at = 0; at < text.size(); at += pieceSize) {
    const std::size_t size = std::min(pieceSize, text.size() - at);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data()) + at;
    if (fd_ >= 0) {
      if (!readAt(fd_, piece.get(), size, offset_ + static_cast<off_t>(at))) {
        if (errno == 0) return kPackageIncomplete;
        return std::string("read ") + kSelf + ": " + systemErrorText(errno);
      }
      bytes = piece.get();
    }
    // Checksum and decoder read the piece while it is in the cache.
    crc = crc32cExtend(crc, bytes, size, options.crc32cIsa);
    if (!decodeError.empty()) continue;
    std::size_t length = 0;
    decodeError = decoder.decode(
        std::string_view(reinterpret_cast<const char*>(bytes), size), out.get(), &length);
    if (decodeError.empty()) error = file.write(out.get(), length);
    if (!error.empty()) return error;
  }
  if (decodeError.empty()) decodeError = decoder.finish();
  if (crc != package_.crc32c) return kPackageDamaged;
  if (!decodeError.empty()) return decodeError;
  return file.complete();
}
