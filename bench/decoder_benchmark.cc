// Throughput of decodeBase64 and of the package text's CRC-32C per
// instruction set, on a text that fits in the caches and on one of the
// shipped size (which does not).
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <random>
#include <string>

#include "base64.h"
#include "crc32c.h"

namespace {

std::string randomText(std::size_t characters) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // A fixed seed yields the same characters on each run, so the instruction sets are timed on
  // identical input.
  std::mt19937 rng(1);
  std::string text(characters, 'A');
  // The index stays within 0 to 63 and so never picks the terminating NUL. No line break or "="
  // appears either, so decoding is not thrown back to the symbol-by-symbol path.
  for (char& c : text) c = alphabet[rng() % 64];
  return text;
}

void decode(benchmark::State& state, Base64Isa isa) {
  // This check must come first, because running an instruction the CPU lacks would kill the whole
  // benchmark process.
  if (!base64IsaAvailable(isa)) {
    state.SkipWithError("not supported by this CPU");
    return;
  }
  const std::string text = randomText(static_cast<std::size_t>(state.range(0)));
  const std::size_t size = base64DecodeBufferSize(text.size());
  // MAP_POPULATE faults the pages in here, outside the timed loop, so the first iteration does not
  // pay for them.
  void* out = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (out == MAP_FAILED) {
    state.SkipWithError("mmap failed");
    return;
  }
  std::size_t length = 0;
  for (auto _ : state) {
    const std::string error = decodeBase64(text, static_cast<unsigned char*>(out), &length, isa);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(length);
  }
  // The rate counts text bytes read, not bytes decoded: 262144 characters count in full although
  // they decode to 196608 bytes. This makes it directly comparable with the checksum rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  munmap(out, size);
}

// Both sizes are multiples of four, so the unpadded text from randomText ends on a whole group.
constexpr std::int64_t kInCache = 256 * 1024;
constexpr std::int64_t kShipped = 56089992;

BENCHMARK_CAPTURE(decode, baseline, Base64Isa::kBaseline)->Arg(kInCache)->Arg(kShipped);
BENCHMARK_CAPTURE(decode, ssse3, Base64Isa::kSsse3)->Arg(kInCache)->Arg(kShipped);
BENCHMARK_CAPTURE(decode, avx2, Base64Isa::kAvx2)->Arg(kInCache)->Arg(kShipped);

void checksum(benchmark::State& state, Crc32cIsa isa) {
  if (!crc32cIsaAvailable(isa)) {
    state.SkipWithError("not supported by this CPU");
    return;
  }
  const std::string text = randomText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32cExtend(0, text.data(), text.size(), isa));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

BENCHMARK_CAPTURE(checksum, crc32c_baseline, Crc32cIsa::kBaseline)->Arg(kInCache)->Arg(kShipped);
BENCHMARK_CAPTURE(checksum, crc32c_sse42, Crc32cIsa::kSse42)->Arg(kInCache)->Arg(kShipped);

}  // namespace

BENCHMARK_MAIN();
