#include "crc32c.h"

#include <nmmintrin.h>

#include <array>
#include <cstring>

namespace {

constexpr std::uint32_t kPolynomial = 0x82f63b78;  // reflected Castagnoli

// kTables[k][b]: the CRC state after byte b followed by k zero bytes, so
// that eight bytes are folded in with eight independent look-ups.
constexpr std::array<std::array<std::uint32_t, 256>, 8> makeTables() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (kPolynomial & (0u - (c & 1)));
    t[0][b] = c;
  }
  for (std::uint32_t b = 0; b < 256; ++b) {
    for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xff];
  }
  return t;
}

constexpr auto kTables = makeTables();

std::uint32_t extendBaseline(std::uint32_t state, const unsigned char* p, std::size_t n) {
  const auto& t = kTables;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    word ^= state;
    state = t[7][word & 0xff] ^ t[6][(word >> 8) & 0xff] ^ t[5][(word >> 16) & 0xff] ^
            t[4][(word >> 24) & 0xff] ^ t[3][(word >> 32) & 0xff] ^ t[2][(word >> 40) & 0xff] ^
            t[1][(word >> 48) & 0xff] ^ t[0][word >> 56];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) state = (state >> 8) ^ t[0][(state ^ *p++) & 0xff];
  return state;
}

// a * b modulo the polynomial, both in the reflected bit order.
constexpr std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (int i = 0; i < 32; ++i) {
    if (a & 0x80000000u) product ^= b;
    a <<= 1;
    b = (b >> 1) ^ (kPolynomial & (0u - (b & 1)));
  }
  return product;
}

// x^(8 * bytes) modulo the polynomial: what passing that many zero bytes
// multiplies a state by.
constexpr std::uint32_t zeroBytesFactor(std::size_t bytes) {
  std::uint32_t factor = 0x80000000u;  // x^0
  std::uint32_t square = 0x40000000u;  // x^1, squared on to x^2, x^4, ...
  for (std::size_t bits = bytes * 8; bits != 0; bits >>= 1) {
    if (bits & 1) factor = multiply(factor, square);
    square = multiply(square, square);
  }
  return factor;
}

// The crc32 instruction has a latency of three cycles and a throughput of
// one a cycle: three independent lanes over consecutive blocks keep it busy,
// and the lanes' states are then joined by shifting the first two over the
// bytes that follow them (a multiplication, done once per block).
constexpr std::size_t kLane = 4096;
constexpr std::uint32_t kShiftLane = zeroBytesFactor(kLane);
constexpr std::uint32_t kShiftTwoLanes = zeroBytesFactor(2 * kLane);

__attribute__((target("sse4.2"))) std::uint32_t extendSse42(std::uint32_t state,
                                                             const unsigned char* p,
                                                             std::size_t n) {
  while (n >= 3 * kLane) {
    std::uint64_t a = state, b = 0, c = 0;
    for (std::size_t i = 0; i < kLane; i += 8) {
      std::uint64_t wa, wb, wc;
      std::memcpy(&wa, p + i, 8);
      std::memcpy(&wb, p + kLane + i, 8);
      std::memcpy(&wc, p + 2 * kLane + i, 8);
      a = _mm_crc32_u64(a, wa);
      b = _mm_crc32_u64(b, wb);
      c = _mm_crc32_u64(c, wc);
    }
    state = multiply(static_cast<std::uint32_t>(a), kShiftTwoLanes) ^
            multiply(static_cast<std::uint32_t>(b), kShiftLane) ^ static_cast<std::uint32_t>(c);
    p += 3 * kLane;
    n -= 3 * kLane;
  }
  std::uint64_t s = state;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    s = _mm_crc32_u64(s, w);
    p += 8;
    n -= 8;
  }
  state = static_cast<std::uint32_t>(s);
  while (n-- > 0) state = _mm_crc32_u8(state, *p++);
  return state;
}

bool haveSse42() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
  }();
  return have;
}

}  // namespace

bool crc32cIsaAvailable(Crc32cIsa isa) { return isa != Crc32cIsa::kSse42 || haveSse42(); }

std::uint32_t crc32cExtend(std::uint32_t crc, const void* data, std::size_t size, Crc32cIsa isa) {
  if (isa == Crc32cIsa::kBest) isa = haveSse42() ? Crc32cIsa::kSse42 : Crc32cIsa::kBaseline;
  const auto* p = static_cast<const unsigned char*>(data);
  const std::uint32_t state = ~crc;
  return ~(isa == Crc32cIsa::kSse42 ? extendSse42(state, p, size) : extendBaseline(state, p, size));
}
