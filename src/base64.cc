#include "base64.h"

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kInvalid = 0xff;

constexpr int sextetOf(unsigned c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr std::array<unsigned char, 256> makeDecodeMap() {
  std::array<unsigned char, 256> map{};
  for (unsigned c = 0; c < 256; ++c) {
    const int v = sextetOf(c);
    map[c] = v < 0 ? kInvalid : static_cast<unsigned char>(v);
  }
  return map;
}

constexpr std::array<unsigned char, 256> kDecodeMap = makeDecodeMap();

// One table per position in a group of four symbols: each entry holds the
// symbol's bits already moved to where they land in the three output bytes
// (little-endian word), or bit 24 for a byte that is not a symbol, so that a
// whole group is decoded and checked with four look-ups and one test.
constexpr std::uint32_t kBadGroup = 0x01000000;

constexpr std::array<std::array<std::uint32_t, 256>, 4> makeGroupTables() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (unsigned c = 0; c < 256; ++c) {
    const int s = sextetOf(c);
    if (s < 0) {
      for (auto& table : t) table[c] = kBadGroup;
      continue;
    }
    const auto v = static_cast<std::uint32_t>(s);
    t[0][c] = v << 2;
    t[1][c] = (v >> 4) | ((v & 0x0f) << 12);
    t[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
    t[3][c] = v << 16;
  }
  return t;
}

constexpr auto kGroupTables = makeGroupTables();

inline bool isLineBreak(unsigned char c) { return c == '\n' || c == '\r'; }

// Decodes whole groups of four symbols from src[*pos, limit) into dst[*outPos...)
// until a group holds anything but symbols. Stores four bytes per group
// (three of them decoded), so dst needs one spare byte.
inline void decodeGroupsBaseline(const unsigned char* src, std::size_t limit, std::size_t* pos,
                                 unsigned char* dst, std::size_t* outPos) {
  std::size_t p = *pos;
  std::size_t o = *outPos;
  const auto& t = kGroupTables;
  while (p + 8 <= limit) {
    const std::uint32_t a = t[0][src[p]] | t[1][src[p + 1]] | t[2][src[p + 2]] | t[3][src[p + 3]];
    const std::uint32_t b =
        t[0][src[p + 4]] | t[1][src[p + 5]] | t[2][src[p + 6]] | t[3][src[p + 7]];
    if ((a | b) & kBadGroup) break;
    std::memcpy(dst + o, &a, 4);
    std::memcpy(dst + o + 3, &b, 4);
    p += 8;
    o += 6;
  }
  while (p + 4 <= limit) {
    const std::uint32_t a = t[0][src[p]] | t[1][src[p + 1]] | t[2][src[p + 2]] | t[3][src[p + 3]];
    if (a & kBadGroup) break;
    std::memcpy(dst + o, &a, 4);
    p += 4;
    o += 3;
  }
  *pos = p;
  *outPos = o;
}

// How far ahead of the decoding the wide paths fetch the text.
constexpr std::size_t kPrefetchDistance = 4096;

// A prefetch never faults, even past the end of the text; the address is
// formed as an integer since it may lie outside the text.
inline void prefetchAhead(const unsigned char* src, std::size_t pos) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(src) + pos +
                                             kPrefetchDistance),
               _MM_HINT_T0);
}

// The wide paths classify each byte by its two nibbles: a byte is a symbol
// exactly when NIBBLE_LOW[low nibble] & NIBBLE_HIGH[high nibble] is zero.
// A symbol's value is the byte plus ROLL[high nibble]; "+" (0x2b) and "/"
// (0x2f) share a high nibble but need different offsets, so for "/" the
// index is moved down by one (the compare's -1).
#define ZLVR_NIBBLE_LOW \
  0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a
#define ZLVR_NIBBLE_HIGH \
  0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
#define ZLVR_ROLL 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0
// After the two multiply-adds each little-endian 32-bit lane holds one
// group's three bytes, last byte first; these pick them out in stream order.
#define ZLVR_PACK_BYTES 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1
// Multiply-add factors: a << 6 | b for the symbol pairs, then
// ab << 12 | cd for the pairs of pairs.
constexpr int kMergePairs = 0x01400140;
constexpr int kMergeQuads = 0x00011000;

__attribute__((target("ssse3"))) void decodeSsse3(const unsigned char* src, std::size_t limit,
                                                  std::size_t* pos, unsigned char* dst,
                                                  std::size_t* outPos) {
  const __m128i lutLow = _mm_setr_epi8(ZLVR_NIBBLE_LOW);
  const __m128i lutHigh = _mm_setr_epi8(ZLVR_NIBBLE_HIGH);
  const __m128i lutRoll = _mm_setr_epi8(ZLVR_ROLL);
  const __m128i pack = _mm_setr_epi8(ZLVR_PACK_BYTES);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i slash = _mm_set1_epi8(0x2f);
  const __m128i mergePairs = _mm_set1_epi32(kMergePairs);
  const __m128i mergeQuads = _mm_set1_epi32(kMergeQuads);
  std::size_t p = *pos;
  std::size_t o = *outPos;
  while (p + 16 <= limit) {
    if (p % 64 == 0) prefetchAhead(src, p);
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + p));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    const __m128i low = _mm_and_si128(in, nibble);
    const __m128i bad =
        _mm_and_si128(_mm_shuffle_epi8(lutLow, low), _mm_shuffle_epi8(lutHigh, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xffff) break;
    const __m128i roll = _mm_shuffle_epi8(lutRoll, _mm_add_epi8(_mm_cmpeq_epi8(in, slash), high));
    const __m128i values = _mm_add_epi8(in, roll);
    const __m128i merged = _mm_madd_epi16(_mm_maddubs_epi16(values, mergePairs), mergeQuads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + o), _mm_shuffle_epi8(merged, pack));
    p += 16;
    o += 12;
  }
  *pos = p;
  *outPos = o;
  decodeGroupsBaseline(src, limit, pos, dst, outPos);
}

struct Avx2Tables {
  __m256i lutLow, lutHigh, lutRoll, pack, compact, nibble, slash, mergePairs, mergeQuads;
};

// Loads 32 bytes; true when all are symbols, with their high nibbles.
__attribute__((target("avx2"))) inline bool avx2Load(const Avx2Tables& t, const unsigned char* src,
                                                     __m256i* in, __m256i* high) {
  *in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  *high = _mm256_and_si256(_mm256_srli_epi32(*in, 4), t.nibble);
  const __m256i bad =
      _mm256_and_si256(_mm256_shuffle_epi8(t.lutLow, _mm256_and_si256(*in, t.nibble)),
                       _mm256_shuffle_epi8(t.lutHigh, *high));
  return _mm256_testz_si256(bad, bad);
}

// Decodes 32 symbols into 24 bytes, stored with 8 bytes to spare.
__attribute__((target("avx2"))) inline void avx2Store(const Avx2Tables& t, __m256i in, __m256i high,
                                                      unsigned char* dst) {
  const __m256i roll =
      _mm256_shuffle_epi8(t.lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, t.slash), high));
  const __m256i values = _mm256_add_epi8(in, roll);
  const __m256i merged =
      _mm256_madd_epi16(_mm256_maddubs_epi16(values, t.mergePairs), t.mergeQuads);
  const __m256i packed =
      _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, t.pack), t.compact);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), packed);
}

__attribute__((target("avx2"))) void decodeAvx2(const unsigned char* src, std::size_t limit,
                                                std::size_t* pos, unsigned char* dst,
                                                std::size_t* outPos) {
  const Avx2Tables t = {
      _mm256_setr_epi8(ZLVR_NIBBLE_LOW, ZLVR_NIBBLE_LOW),
      _mm256_setr_epi8(ZLVR_NIBBLE_HIGH, ZLVR_NIBBLE_HIGH),
      _mm256_setr_epi8(ZLVR_ROLL, ZLVR_ROLL),
      _mm256_setr_epi8(ZLVR_PACK_BYTES, ZLVR_PACK_BYTES),
      _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7),  // the two lanes' 12 bytes side by side
      _mm256_set1_epi8(0x0f),
      _mm256_set1_epi8(0x2f),
      _mm256_set1_epi32(kMergePairs),
      _mm256_set1_epi32(kMergeQuads),
  };
  std::size_t p = *pos;
  std::size_t o = *outPos;
  __m256i in0, high0, in1, high1;
  // Two blocks a round.
  while (p + 64 <= limit) {
    // The text streams in from memory; asking for it a page ahead keeps
    // the loads from waiting (the hardware prefetcher stops at page
    // boundaries).
    prefetchAhead(src, p);
    const bool symbols0 = avx2Load(t, src + p, &in0, &high0);
    const bool symbols1 = avx2Load(t, src + p + 32, &in1, &high1);
    if (!(symbols0 && symbols1)) break;
    avx2Store(t, in0, high0, dst + o);
    avx2Store(t, in1, high1, dst + o + 24);
    p += 64;
    o += 48;
  }
  while (p + 32 <= limit && avx2Load(t, src + p, &in0, &high0)) {
    avx2Store(t, in0, high0, dst + o);
    p += 32;
    o += 24;
  }
  *pos = p;
  *outPos = o;
  decodeGroupsBaseline(src, limit, pos, dst, outPos);
}

#undef ZLVR_NIBBLE_LOW
#undef ZLVR_NIBBLE_HIGH
#undef ZLVR_ROLL
#undef ZLVR_PACK_BYTES

void decodeBaseline(const unsigned char* src, std::size_t limit, std::size_t* pos,
                    unsigned char* dst, std::size_t* outPos) {
  decodeGroupsBaseline(src, limit, pos, dst, outPos);
}

using GroupDecoder = void (*)(const unsigned char*, std::size_t, std::size_t*, unsigned char*,
                              std::size_t*);

Base64Isa bestIsa() {
  static const Base64Isa best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Base64Isa::kAvx2;
    if (__builtin_cpu_supports("ssse3")) return Base64Isa::kSsse3;
    return Base64Isa::kBaseline;
  }();
  return best;
}

GroupDecoder groupDecoderFor(Base64Isa isa) {
  if (isa == Base64Isa::kBest) isa = bestIsa();
  switch (isa) {
    case Base64Isa::kAvx2:
      return decodeAvx2;
    case Base64Isa::kSsse3:
      return decodeSsse3;
    default:
      return decodeBaseline;
  }
}

// How much text is decoded between two progress reports.
constexpr std::size_t kProgressStep = std::size_t{1} << 20;

}  // namespace

bool base64IsaAvailable(Base64Isa isa) {
  switch (isa) {
    case Base64Isa::kAvx2:
      return bestIsa() == Base64Isa::kAvx2;
    case Base64Isa::kSsse3:
      return bestIsa() != Base64Isa::kBaseline;
    default:
      return true;
  }
}

std::size_t base64DecodeBufferSize(std::size_t textLength) {
  // Every four bytes give at most three; the widest path stores 32 bytes
  // for 24.
  return textLength / 4 * 3 + 3 + 32;
}

Base64Decoder::Base64Decoder(Base64Isa isa) : isa_(isa) {}

std::string Base64Decoder::errorAt(std::size_t offset) {
  error_ = "illegal base64 data at input byte " + std::to_string(offset);
  return error_;
}

std::string Base64Decoder::decode(std::string_view piece, unsigned char* out,
                                  std::size_t* decodedLength) {
  const auto* src = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  const GroupDecoder decodeGroups = groupDecoderFor(isa_);
  std::size_t p = 0;
  std::size_t o = 0;
  *decodedLength = 0;
  if (!error_.empty()) return error_;
  while (p < n) {
    if (state_ == State::kSymbols && count_ == 0) {
      decodeGroups(src, n, &p, out, &o);
      if (p == n) break;
    }
    // Symbol by symbol: a group that spans two pieces, line breaks,
    // padding and errors.
    const unsigned char c = src[p];
    const std::size_t at = offset_ + p;
    ++p;
    if (isLineBreak(c)) continue;
    if (state_ == State::kPadded) return errorAt(at);
    if (state_ == State::kSecondPad) {
      if (c != '=') return errorAt(padStart_);
      out[o++] = static_cast<unsigned char>(values_[0] << 2 | values_[1] >> 4);
      state_ = State::kPadded;
      continue;
    }
    const unsigned char s = kDecodeMap[c];
    if (s != kInvalid) {
      if (count_ == 0) groupStart_ = at;
      values_[count_++] = s;
      if (count_ == 4) {
        out[o] = static_cast<unsigned char>(values_[0] << 2 | values_[1] >> 4);
        out[o + 1] = static_cast<unsigned char>(values_[1] << 4 | values_[2] >> 2);
        out[o + 2] = static_cast<unsigned char>(values_[2] << 6 | values_[3]);
        o += 3;
        count_ = 0;
      }
      continue;
    }
    // Padding: "==" after two symbols, "=" after three, line breaks allowed
    // in between, and nothing but line breaks after it.
    if (c != '=' || count_ < 2) return errorAt(at);
    if (count_ == 2) {
      padStart_ = at;
      state_ = State::kSecondPad;
    } else {
      out[o++] = static_cast<unsigned char>(values_[0] << 2 | values_[1] >> 4);
      out[o++] = static_cast<unsigned char>(values_[1] << 4 | values_[2] >> 2);
      state_ = State::kPadded;
    }
  }
  offset_ += n;
  *decodedLength = o;
  return "";
}

std::string Base64Decoder::finish() {
  if (!error_.empty()) return error_;
  if (state_ == State::kSecondPad) return errorAt(offset_);
  if (state_ == State::kSymbols && count_ != 0) return errorAt(groupStart_);
  return "";
}

std::string decodeBase64(std::string_view text, unsigned char* out, std::size_t* decodedLength,
                         Base64Isa isa, Base64Progress progress, void* progressContext) {
  Base64Decoder decoder(isa);
  std::size_t total = 0;
  for (std::size_t at = 0; at < text.size(); at += kProgressStep) {
    std::size_t length = 0;
    const std::string error = decoder.decode(text.substr(at, kProgressStep), out + total, &length);
    if (!error.empty()) return error;
    total += length;
    if (progress != nullptr && at + kProgressStep < text.size()) {
      progress(progressContext, at + kProgressStep);
    }
  }
  const std::string error = decoder.finish();
  if (!error.empty()) return error;
  if (progress != nullptr) progress(progressContext, text.size());
  *decodedLength = total;
  return "";
}
