/*
 * Checks crc32cExtend on the code path that each Crc32cIsa value selects. Every test runs once per
 * value, and the fixture's SetUp skips the paths this CPU cannot run. Fixed vectors pin down the
 * CRC itself, a slow bitwise version then serves as the reference for random data, and a last test
 * changes single bytes.
 */
#include "crc32c.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Bit by bit, as the polynomial reads.
std::uint32_t referenceCrc(const std::string& data) {
  std::uint32_t crc = 0xffffffff;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch. Bits leave at the low end, which is why the constant is the
    // bit-reversed form.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0x82f63b78 & (0u - (crc & 1)));
  }
  return ~crc;
}

class Crc32cTest : public ::testing::TestWithParam<Crc32cIsa> {
 protected:
  void SetUp() override {
    if (!crc32cIsaAvailable(GetParam())) GTEST_SKIP() << "not supported by this CPU";
  }
};

TEST_P(Crc32cTest, KnownValues) {
  EXPECT_EQ(crc32cExtend(0, "", 0, GetParam()), 0u);
  EXPECT_EQ(crc32cExtend(0, "123456789", 9, GetParam()), 0xe3069283u);
  // iSCSI's test vector: 32 zero bytes.
  const std::string zeros(32, '\0');
  EXPECT_EQ(crc32cExtend(0, zeros.data(), zeros.size(), GetParam()), 0x8a9136aau);
}

// Lengths around the three-lane blocks, at every alignment, whole and in
// pieces: the same as bit by bit.
TEST_P(Crc32cTest, AgreesWithTheReferenceInAnyPieces) {
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::string data(3 * 3 * 4096 + 77, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  // 12288 is 3 * 4096, tested with one byte less and one more; 24583 is two such blocks and 7
  // bytes. The last size leaves room for the largest start, so substr never shortens a part.
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{12287},
                                 std::size_t{12288}, std::size_t{12289}, std::size_t{24583},
                                 data.size() - 3}) {
    for (std::size_t start = 0; start < 3; ++start) {
      const std::string part = data.substr(start, size);
      SCOPED_TRACE("size " + std::to_string(size) + " at " + std::to_string(start));
      const std::uint32_t want = referenceCrc(part);
      EXPECT_EQ(crc32cExtend(0, part.data(), part.size(), GetParam()), want);
      std::uint32_t pieces = 0;
      for (std::size_t at = 0; at < part.size(); at += 1000) {
        // Each result is the next call's starting value. For 12289 bytes that makes twelve pieces
        // of 1000 and one of 289.
        pieces = crc32cExtend(pieces, part.data() + at, std::min<std::size_t>(1000, part.size() - at),
                              GetParam());
      }
      EXPECT_EQ(pieces, want);
    }
  }
}

// Any one byte changed to any other value changes the CRC (a burst of at
// most 32 bits always does).
TEST_P(Crc32cTest, EveryChangedByteIsFound) {
  std::mt19937 rng(11);
  std::string data(20000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const std::uint32_t intact = crc32cExtend(0, data.data(), data.size(), GetParam());
  for (std::size_t at = 0; at < data.size(); at += 997) {
    std::string changed = data;
    // The XOR operand lies in 1 to 255, never 0, so the byte is certain to differ.
    changed[at] = static_cast<char>(changed[at] ^ (1 + rng() % 255));
    EXPECT_NE(crc32cExtend(0, changed.data(), changed.size(), GetParam()), intact) << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32cTest,
                         ::testing::Values(Crc32cIsa::kBaseline, Crc32cIsa::kSse42,
                                           Crc32cIsa::kBest),
                         [](const ::testing::TestParamInfo<Crc32cIsa>& info) {
                           switch (info.param) {
                             case Crc32cIsa::kBaseline:
                               return std::string("Baseline");
                             case Crc32cIsa::kSse42:
                               return std::string("Sse42");
                             default:
                               return std::string("Best");
                           }
                         });

}  // namespace
