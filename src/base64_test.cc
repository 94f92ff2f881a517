/*
 * Runs decodeBase64 on one instruction-set path per test parameter and compares its answers with
 * known results or with a slow reference. Both answers are brought into an Outcome, which holds
 * either the decoded bytes or the offset of the error, so they can be compared as values. The
 * pinned cases tie decoder and reference to written-down results; the later tests build texts with
 * encode, damage them, and take the expected answer from the reference. The random generators have
 * constant seeds, so a failing text comes back on the next run. The last test also watches the
 * progress callback and takes away access to the text behind it.
 */
#include "base64.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// --- A plain reference: easy to check by eye, slow, and built differently
// from the decoder (it first sets the line breaks aside, then reads groups
// of four).

struct Outcome {
  bool ok = false;
  std::string bytes;       // when ok
  std::size_t offset = 0;  // when not ok

  // Only the field that ok makes meaningful is compared: the bytes of two successes, the offsets
  // of two failures. A stale value in the other field cannot cause a mismatch.
  bool operator==(const Outcome& o) const {
    return ok == o.ok && (ok ? bytes == o.bytes : offset == o.offset);
  }
};

// GoogleTest prints a failed comparison through this operator. Bytes appear as decimal numbers, so
// a NUL or a control byte stays visible in the message.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (!o.ok) return os << "error at " << o.offset;
  os << "ok, " << o.bytes.size() << " bytes:";
  for (unsigned char c : o.bytes) os << ' ' << static_cast<int>(c);
  return os;
}

// The position in the alphabet is the value: 'A' gives 0, 'a' 26, '0' 52 and '/' 63. Everything
// else gives -1, '=' and line breaks included, so callers must handle padding themselves.
int referenceValue(unsigned char c) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto i = alphabet.find(static_cast<char>(c));
  return c != 0 && i != std::string::npos ? static_cast<int>(i) : -1;
}

Outcome referenceError(std::size_t offset) {
  Outcome o;
  o.offset = offset;
  return o;
}

Outcome referenceDecode(const std::string& text) {
  // Group positions count only the bytes listed here, while errors are reported as offsets in the
  // full text, so each error goes back through this table. In "ABCD\nAB\nC" the table is 0, 1, 2,
  // 3, 5, 6, 8; the second group starts at position 4 and lacks its fourth symbol, so the error is
  // at[4], which is 5.
  std::vector<std::size_t> at;  // offsets of the bytes that are not line breaks
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') at.push_back(i);
  }
  auto ch = [&](std::size_t k) { return static_cast<unsigned char>(text[at[k]]); };
  const std::size_t count = at.size();
  std::vector<int> values;
  std::size_t k = 0;
  for (; k < count; k += 4) {
    bool last = false;
    for (std::size_t j = 0; j < 4; ++j) {
      if (k + j == count) return referenceError(at[k]);  // unfinished group
      const unsigned char c = ch(k + j);
      if (referenceValue(c) >= 0) {
        values.push_back(referenceValue(c));
        continue;
      }
      // Padding may only stand third or fourth in a group. "A===" has '=' at j = 1 and fails at
      // offset 1; a byte outside the alphabet fails the same way at any j.
      if (c != '=' || j < 2) return referenceError(at[k + j]);
      if (j == 2) {
        // The missing byte has no offset of its own, so the end of the full text is reported,
        // trailing line breaks included: "AB=\n" gives 4, not 3.
        if (k + 3 == count) return referenceError(text.size());  // second "=" missing
        // The first '=' is blamed, not the byte found in place of the second: "AB=C" gives 2.
        if (ch(k + 3) != '=') return referenceError(at[k + 2]);
      }
      if (k + 4 < count) return referenceError(at[k + 4]);  // anything after the padding
      last = true;
      break;
    }
    if (last) break;
  }
  Outcome o;
  o.ok = true;
  // Six bits go in per symbol and eight come out per byte, so nbits is at most 12 and older bits
  // may fall off the top unharmed. "QR==" has values 16 and 17: bits becomes 16 * 64 + 17 = 1041,
  // and 1041 >> 4 is 65, 'A'. The four bits left over are dropped unchecked, which is why "QQ=="
  // and "QR==" decode alike.
  unsigned bits = 0;
  int nbits = 0;
  for (int v : values) {
    bits = (bits << 6) | static_cast<unsigned>(v);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      o.bytes.push_back(static_cast<char>((bits >> nbits) & 0xff));
    }
  }
  return o;
}

std::string encode(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as a sum because size() - 3 would wrap around for inputs shorter than three bytes.
  // "ABC" packs to 0x414243, whose four six-bit parts are 16, 20, 9 and 3, giving "QUJD".
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left over fills two symbols, two bytes fill three; the absent bytes count as zero
  // bits. "A" becomes 0x410000, parts 16 and 16, hence "QQ==". With nothing left over, no padding
  // is added.
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Outcome decode(const std::string& text, Base64Isa isa) {
  std::vector<unsigned char> out(base64DecodeBufferSize(text.size()));
  // An arbitrary starting value that shows whether a failing call writes the length; the check
  // below expects it unchanged.
  std::size_t length = 12345;
  const std::string error = decodeBase64(text, out.data(), &length, isa);
  Outcome o;
  if (error.empty()) {
    o.ok = true;
    o.bytes.assign(reinterpret_cast<const char*>(out.data()), length);
    return o;
  }
  const std::string prefix = "illegal base64 data at input byte ";
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
  EXPECT_EQ(length, 12345u) << "length set on failure";
  // stoul stops quietly at the first character that is not a digit, so the message is rebuilt from
  // the parsed number and compared whole. That catches trailing text and leading zeros.
  o.offset = std::stoul(error.substr(prefix.size()));
  EXPECT_EQ(error, prefix + std::to_string(o.offset));
  return o;
}

// These names become the suffixes of the parameterized tests, so they must be unique and made of
// letters, digits or underscores, as GoogleTest requires.
const char* isaName(Base64Isa isa) {
  switch (isa) {
    case Base64Isa::kBest:
      return "Best";
    case Base64Isa::kBaseline:
      return "Baseline";
    case Base64Isa::kSsse3:
      return "Ssse3";
    case Base64Isa::kAvx2:
      return "Avx2";
  }
  return "?";
}

// Every test runs once per decoding path, so the baseline path is proven on
// this machine even where the wide ones would be chosen.
class Base64Test : public ::testing::TestWithParam<Base64Isa> {
 protected:
  // A skip in SetUp keeps the test body from running, so a path the CPU lacks is shown as skipped
  // and its instructions are never executed.
  void SetUp() override {
    if (!base64IsaAvailable(GetParam())) GTEST_SKIP() << "this CPU lacks " << isaName(GetParam());
  }
  Outcome decodeText(const std::string& text) { return decode(text, GetParam()); }
};

struct Case {
  std::string text;
  std::optional<std::string> bytes;  // decoded bytes, or nothing for an error
  std::size_t offset;                // error offset
};

// Texts and results that contain a NUL are given with an explicit length, because a string built
// from the bare literal would end at the first NUL.
TEST_P(Base64Test, PinnedCases) {
  const Case cases[] = {
      {"", std::string(), 0},
      {"QQ==", std::string("A"), 0},
      {"QR==", std::string("A"), 0},
      {"QUI=", std::string("AB"), 0},
      {"QUJD", std::string("ABC"), 0},
      {"ABCD\nEFGH", std::string("\x00\x10\x83\x10\x51\x87", 6), 0},
      {"ABCD\r\nEFGH", std::string("\x00\x10\x83\x10\x51\x87", 6), 0},
      {"\r\nQ\nU\rI\n=\r\n", std::string("AB"), 0},
      {"QQ=\n=\n", std::string("A"), 0},
      {"\n", std::string(), 0},
      {"A", std::nullopt, 0},
      {"AB", std::nullopt, 0},
      {"ABC", std::nullopt, 0},
      {"ABCDE", std::nullopt, 4},
      {"ABCD\nAB\nC", std::nullopt, 5},
      {"AB*D", std::nullopt, 2},
      {"=ABC", std::nullopt, 0},
      {"A===", std::nullopt, 1},
      {"AB=", std::nullopt, 3},
      {"AB=\n", std::nullopt, 4},
      {"AB=C", std::nullopt, 2},
      {"AB=\nC", std::nullopt, 2},
      {"ABC=x", std::nullopt, 4},
      {"AB==CD", std::nullopt, 4},
      {"ABCD====", std::nullopt, 4},
      {"AB==\n\nA", std::nullopt, 6},
      {std::string("AB\0D", 4), std::nullopt, 2},
      {"ABC\x80", std::nullopt, 3},
      {"ABC-", std::nullopt, 3},
      {"ABC_", std::nullopt, 3},
      {"AB C", std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    Outcome want;
    if (c.bytes) {
      want.ok = true;
      want.bytes = *c.bytes;
    } else {
      want.offset = c.offset;
    }
    EXPECT_EQ(decodeText(c.text), want);
    // The reference must agree, or the random tests below prove nothing.
    EXPECT_EQ(referenceDecode(c.text), want);
  }
}

TEST_P(Base64Test, EveryByteValueAtEveryPositionOfABlock) {
  // A valid text long enough for several wide blocks; each byte value in
  // turn replaces one byte, at positions across two 32-byte blocks and the
  // group tail.
  std::mt19937 rng(7);
  // 120 bytes encode to 160 symbols with no padding, so the replaced byte is the only source of an
  // error. The error can still lie far away: a line break at position 10 leaves 159 symbols, and
  // the unfinished last group is reported at its start, offset 157.
  std::string bytes(120, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  const std::string valid = encode(bytes);
  for (std::size_t pos = 0; pos < 72; ++pos) {
    for (int value = 0; value < 256; ++value) {
      std::string text = valid;
      text[pos] = static_cast<char>(value);
      const Outcome want = referenceDecode(text);
      const Outcome got = decodeText(text);
      if (!(got == want)) {
        ADD_FAILURE() << "byte " << value << " at " << pos << ": got " << got << ", want " << want;
        return;
      }
    }
  }
}

// Random valid texts, then damaged in the ways that matter: line breaks,
// every byte value, cut short, padding added or removed, groups joined.
std::string randomText(std::mt19937& rng) {
  std::uniform_int_distribution<int> lengthPick(0, 9);
  std::size_t length;
  // One text in ten comes from 0 to 3 bytes, which exercises padding and empty input; one in ten
  // from 1000 to 3999, for long runs; the others from fewer than 200.
  switch (lengthPick(rng)) {
    case 0:
      length = rng() % 4;
      break;
    case 1:
      length = 1000 + rng() % 3000;
      break;
    default:
      length = rng() % 200;
  }
  std::string bytes(length, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  std::string text = encode(bytes);
  if (rng() % 3 == 0) {
    // Line breaks: wrapped lines, or scattered ones.
    static const char* const breaks[] = {"\n", "\r\n", "\r", "\n\n"};
    std::string wrapped;
    const std::size_t width = 1 + rng() % 80;
    const bool scattered = rng() % 2 == 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Scattered breaks fall before about one symbol in sixteen, possibly before the first.
      // Wrapped lines break at every multiple of width except at 0; a width of 1 puts a break
      // between all symbols.
      const bool put = scattered ? rng() % 16 == 0 : i % width == 0 && i > 0;
      if (put) wrapped += breaks[rng() % 4];
      wrapped += text[i];
    }
    if (rng() % 4 == 0) wrapped += breaks[rng() % 4];
    text = wrapped;
  }
  const int damage = static_cast<int>(rng() % 8);
  // The empty text must leave here, since the next line takes a remainder by its size.
  if (damage == 0 || text.empty()) return text;
  const std::size_t at = rng() % text.size();
  switch (damage) {
    case 1:
    case 2:
      // The new byte may equal the old one or be another symbol, so a damaged text can still be
      // valid. Whether it is gets decided by the reference, not here.
      text[at] = static_cast<char>(rng() % 256);
      break;
    case 3:
      text.resize(at);
      break;
    case 4:
      text.insert(at, 1, "=\n\rA"[rng() % 4]);
      break;
    case 5:
      text.erase(at, 1);
      break;
    case 6:
      text += "=\nA*"[rng() % 4];
      break;
    default:
      text.insert(at, "==");
  }
  return text;
}

TEST_P(Base64Test, AgreesWithTheReferenceOnRandomAndDamagedTexts) {
  std::mt19937 rng(20240601);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = randomText(rng);
    const Outcome want = referenceDecode(text);
    const Outcome got = decodeText(text);
    // The test stops at the first mismatch. The message gives the index rather than the text; with
    // the fixed seed the same index leads to the same text again.
    if (!(got == want)) {
      ADD_FAILURE() << "text #" << i << " (" << text.size() << " bytes): got " << got << ", want "
                    << want;
      return;
    }
  }
}

TEST_P(Base64Test, LargeTextsAcrossProgressReports) {
  // Several megabytes, damaged near where the decoder pauses to report
  // progress (every MiB) and far from it.
  std::mt19937 rng(99);
  // The five extra bytes leave one byte after the last full group, so the text ends in "==" and is
  // 2796212 bytes long, past the second MiB mark. The entries counted back from valid.size()
  // therefore fall in the last two groups.
  std::string bytes(2 * 1024 * 1024 + 5, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  const std::string valid = encode(bytes);
  const std::size_t mib = std::size_t{1} << 20;
  struct Damage {
    std::size_t at;
    std::string with;
  };
  const Damage damages[] = {
      {0, ""},
      {mib - 1, "\n"},
      {mib, "\r\n"},
      {mib + 1, "*"},
      {mib - 2, "="},
      {2 * mib + 3, "\x00"},
      {valid.size() - 2, "\n"},
      {valid.size() - 7, "\x80"},
      {2 * mib, std::string(33, '\n')},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE("damage at " + std::to_string(d.at));
    std::string text = valid;
    // A single byte other than a newline overwrites and keeps the size. Anything else is inserted
    // and shifts the text behind it, which moves the groups relative to the MiB marks.
    if (d.with.size() == 1 && d.with[0] != '\n') {
      text[d.at] = d.with[0];
    } else {
      text.insert(d.at, d.with);
    }
    const Outcome want = referenceDecode(text);
    const Outcome got = decodeText(text);
    // The fields are checked one by one because a failed comparison of whole Outcomes would print
    // megabytes of decoded bytes.
    EXPECT_EQ(got.ok, want.ok);
    EXPECT_EQ(got.offset, want.offset);
    EXPECT_TRUE(got.bytes == want.bytes);
  }
  // The undamaged text is compared with the bytes it was encoded from, so this check does not
  // depend on the reference.
  const Outcome whole = decodeText(valid);
  ASSERT_TRUE(whole.ok);
  EXPECT_TRUE(whole.bytes == bytes);
}

// The decoder promises never to read text it has reported as consumed: that
// is what lets the caller release those pages. Make them unreadable as soon
// as they are reported; a read of them ends the test with a crash.
struct Guard {
  // Must point to the start of a page, because mprotect accepts only page-aligned addresses and
  // protectConsumed adds page multiples to it.
  const char* text;
  std::size_t reported = 0;
  std::size_t protectedUpTo = 0;  // page-aligned offset
  bool backwards = false;
};

void protectConsumed(void* context, std::size_t consumed) {
  auto* g = static_cast<Guard*>(context);
  if (consumed < g->reported) g->backwards = true;
  g->reported = consumed;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounded down, so a page that still holds unconsumed text stays readable: with 4096-byte pages,
  // 10000 consumed bytes protect the first 8192.
  const std::size_t upTo = consumed / page * page;
  if (upTo > g->protectedUpTo) {
    // Only the pages finished since the last call are changed. A failed ASSERT returns from this
    // callback alone; the decoder carries on and protectedUpTo keeps its old value.
    ASSERT_EQ(
        mprotect(const_cast<char*>(g->text) + g->protectedUpTo, upTo - g->protectedUpTo, PROT_NONE),
        0);
    g->protectedUpTo = upTo;
  }
}

TEST_P(Base64Test, NeverReadsTextReportedAsConsumed) {
  std::mt19937 rng(5);
  std::string bytes(2 * 1024 * 1024 + 2, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  std::string text = encode(bytes);
  for (std::size_t i = 1000; i < text.size(); i += 997) text.insert(i, "\r\n");
  // The encoded text ends in "==", and the last inserted line break lies well before that. Two
  // variants are valid; the third lacks its second '=' and the fourth has a stray '*' in its last
  // group. The failing ones thus also run through nearly the whole text before the error.
  const std::string variants[] = {text, text + "\n\n", text.substr(0, text.size() - 1),
                                  text.substr(0, text.size() - 3) + "*\n"};
  for (const std::string& variant : variants) {
    const std::size_t size = (variant.size() + 4095) / 4096 * 4096 + 4096;
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    // The copy must be made while the pages are still writable, before the decoder's first report
    // can protect them.
    std::memcpy(map, variant.data(), variant.size());
    Guard guard{static_cast<const char*>(map)};
    std::vector<unsigned char> out(base64DecodeBufferSize(variant.size()));
    std::size_t length = 0;
    const std::string error = decodeBase64(std::string_view(guard.text, variant.size()), out.data(),
                                           &length, GetParam(), protectConsumed, &guard);
    EXPECT_FALSE(guard.backwards);
    // Without this check a decoder that never reported progress would pass, as no page would ever
    // have been protected.
    EXPECT_GT(guard.protectedUpTo, variant.size() / 2);
    // The reference reads the original string, since much of the mapped copy is unreadable by now.
    const Outcome want = referenceDecode(variant);
    EXPECT_EQ(error.empty(), want.ok) << error;
    if (want.ok) {
      EXPECT_EQ(guard.reported, variant.size());
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out.data()), length) == want.bytes);
    }
    munmap(map, size);
  }
}

// Each test is listed once per path with the path's name at the end, such as
// Paths/Base64Test.PinnedCases/Avx2.
INSTANTIATE_TEST_SUITE_P(Paths, Base64Test,
                         ::testing::Values(Base64Isa::kBaseline, Base64Isa::kSsse3,
                                           Base64Isa::kAvx2, Base64Isa::kBest),
                         [](const ::testing::TestParamInfo<Base64Isa>& info) {
                           return std::string(isaName(info.param));
                         });

}  // namespace
