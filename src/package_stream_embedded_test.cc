// The package text as an installer embeds it: this program defines the text
// the way the generated unit does, and PackageReader finds it in the
// program's own file and streams it from there, leaving its pages in memory
// untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "crc32c.h"
#include "embedded_package.h"
#include "package_stream.h"
#include "test_files.h"

namespace fs = std::filesystem;

// 4 MiB of text: 65536 times all 64 symbols in order, which decode to the
// 48 bytes 00 10 83 10 51 87 20 92 8b 30 d3 8f 41 14 93 51 55 97 61 96 9b 71
// d7 9f 82 18 a3 92 59 a7 a2 9a ab b2 db af c3 1c b3 d3 5d b7 e3 9e bb f3 df bf.
asm(R"(
  .pushsection .zlvr_package_text,"a",@progbits
  .balign 4096
  .globl zlvrInstallerTarGzBase64
  .type zlvrInstallerTarGzBase64, @object
zlvrInstallerTarGzBase64:
  .rept 65536
  .ascii "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
  .endr
  .byte 0
  .balign 4096
  .size zlvrInstallerTarGzBase64, . - zlvrInstallerTarGzBase64
  .popsection
  .pushsection .rodata,"a",@progbits
  .globl zlvrInstallerTarGzBase64Length
  .type zlvrInstallerTarGzBase64Length, @object
  .balign 8
zlvrInstallerTarGzBase64Length:
  .quad 4194304
  .size zlvrInstallerTarGzBase64Length, 8
  .globl zlvrInstallerTarGzBase64Crc32c
  .type zlvrInstallerTarGzBase64Crc32c, @object
zlvrInstallerTarGzBase64Crc32c:
  .long 0
  .size zlvrInstallerTarGzBase64Crc32c, 4
  .popsection
)");

namespace {

const std::string kSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string decodedRound() {
  const unsigned char round[48] = {0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30,
                                   0xd3, 0x8f, 0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96,
                                   0x9b, 0x71, 0xd7, 0x9f, 0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7,
                                   0xa2, 0x9a, 0xab, 0xb2, 0xdb, 0xaf, 0xc3, 0x1c, 0xb3, 0xd3,
                                   0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf};
  return std::string(reinterpret_cast<const char*>(round), sizeof round);
}

std::string repeated(const std::string& unit, std::size_t times) {
  std::string s;
  s.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

std::string_view embeddedText() {
  return std::string_view(zlvrInstallerTarGzBase64, zlvrInstallerTarGzBase64Length);
}

// How many of the pages of [begin, begin + size) are mapped into this process.
std::size_t mappedPages(const char* begin, std::size_t size) {
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SIZE_MAX;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(begin) / 4096;
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(begin) + size - 1) / 4096;
  std::size_t mapped = 0;
  for (std::uintptr_t page = first; page <= last; ++page) {
    std::uint64_t entry = 0;
    if (pread(fd, &entry, sizeof entry, static_cast<off_t>(page * sizeof entry)) !=
        static_cast<ssize_t>(sizeof entry)) {
      close(fd);
      return SIZE_MAX;
    }
    if (entry >> 63) ++mapped;  // present
  }
  close(fd);
  return mapped;
}

class EmbeddedTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("base64_embedded_test");
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

PackageText embeddedPackage(std::uint32_t crc) {
  PackageText package;
  package.text = embeddedText();
  package.crc32c = crc;
  return package;
}

// The checksum of the text; the unit above cannot compute it, so the test
// gives it (zlvrInstallerTarGzBase64Crc32c is 0).
std::uint32_t textCrc() {
  const std::string copy = repeated(kSymbols, embeddedText().size() / 64);
  return crc32cExtend(0, copy.data(), copy.size());
}

TEST_F(EmbeddedTextTest, StreamsTheTextFromTheProgramsFileWithoutMappingIt) {
  const std::string_view text = embeddedText();
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(text.data()) % 4096, 0u);
  const std::uint32_t crc = textCrc();
  const std::size_t pages = text.size() / 4096;
  const PackageReader reader = PackageReader::forEmbedded(embeddedPackage(crc));
  ASSERT_TRUE(reader.readsFile());
  EXPECT_EQ(reader.checkComplete(), "");
  const fs::path path = dir_ / "zlvr_installer.tar.gz";
  ASSERT_EQ(reader.decodeBase64ToFile(path.string()), "");
  EXPECT_TRUE(readFile(path) == repeated(decodedRound(), text.size() / 64));
  const std::size_t mapped = mappedPages(text.data(), text.size());
  if (mapped == SIZE_MAX) GTEST_SKIP() << "no /proc/self/pagemap";
  EXPECT_LT(mapped, pages / 16);
}

TEST_F(EmbeddedTextTest, TheBuildsChecksumDecides) {
  const PackageReader reader = PackageReader::forEmbedded(embeddedPackage(textCrc() ^ 1));
  const fs::path path = dir_ / "zlvr_installer.tar.gz";
  EXPECT_EQ(reader.decodeBase64ToFile(path.string()), kPackageDamaged);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(EmbeddedTextTest, TheMemoryRouteGivesTheSameBytes) {
  const PackageReader reader(embeddedPackage(textCrc()), -1, 0);
  EXPECT_EQ(reader.checkComplete(), "");
  const fs::path path = dir_ / "zlvr_installer.tar.gz";
  ASSERT_EQ(reader.decodeBase64ToFile(path.string()), "");
  EXPECT_TRUE(readFile(path) == repeated(decodedRound(), embeddedText().size() / 64));
}

}  // namespace
