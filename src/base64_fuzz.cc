// libFuzzer target: decodeBase64, and Base64Decoder fed the same text in
// pieces of any size, on every instruction-set path this CPU offers must
// agree with the plain decoder below on arbitrary text, in the bytes decoded
// and in the offset of an error, and stay inside their buffers; CRC-32C on
// every path, whole and in pieces, must agree with the bit-by-bit CRC
// (the text and the output are heap blocks of exactly the documented sizes,
// so AddressSanitizer sees any access beyond them).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base64.h"
#include "crc32c.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbolValue(unsigned char c) {
  for (int i = 0; i < 64; ++i) {
    if (kAlphabet[i] == static_cast<char>(c)) return i;
  }
  return -1;
}

bool isLineBreak(unsigned char c) { return c == '\n' || c == '\r'; }

struct Result {
  std::string error;  // "" on success
  std::vector<unsigned char> bytes;
};

Result failAt(std::size_t offset) {
  return {"illegal base64 data at input byte " + std::to_string(offset), {}};
}

// Symbol by symbol, as the rules read: groups of four symbols give three
// bytes; line breaks count for nothing anywhere; the last group may end in
// "==" after two symbols or "=" after three, followed by nothing but line
// breaks. An error is reported at the first byte that breaks these rules, an
// unfinished last group at its first symbol, a missing second "=" at the
// end of the text.
Result referenceDecode(const unsigned char* text, std::size_t n) {
  Result result;
  int values[4];
  int count = 0;
  std::size_t groupStart = 0;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = text[i];
    if (isLineBreak(c)) {
      ++i;
      continue;
    }
    const int value = symbolValue(c);
    if (value >= 0) {
      if (count == 0) groupStart = i;
      values[count++] = value;
      ++i;
      if (count == 4) {
        result.bytes.push_back(static_cast<unsigned char>(values[0] << 2 | values[1] >> 4));
        result.bytes.push_back(static_cast<unsigned char>((values[1] & 15) << 4 | values[2] >> 2));
        result.bytes.push_back(static_cast<unsigned char>((values[2] & 3) << 6 | values[3]));
        count = 0;
      }
      continue;
    }
    if (c != '=' || count < 2) return failAt(i);
    const std::size_t firstPad = i++;
    if (count == 2) {
      while (i < n && isLineBreak(text[i])) ++i;
      if (i == n) return failAt(n);
      if (text[i] != '=') return failAt(firstPad);
      ++i;
    }
    while (i < n && isLineBreak(text[i])) ++i;
    if (i < n) return failAt(i);
    result.bytes.push_back(static_cast<unsigned char>(values[0] << 2 | values[1] >> 4));
    if (count == 3) {
      result.bytes.push_back(static_cast<unsigned char>((values[1] & 15) << 4 | values[2] >> 2));
    }
    return result;
  }
  if (count != 0) return failAt(groupStart);
  return result;
}

struct Progress {
  std::size_t textLength = 0;
  std::size_t last = 0;
  bool backwards = false;
};

void onProgress(void* context, std::size_t consumed) {
  auto* progress = static_cast<Progress*>(context);
  if (consumed < progress->last || consumed > progress->textLength) progress->backwards = true;
  progress->last = consumed;
}

[[noreturn]] void fail(const char* isa, const std::string& what) {
  std::fprintf(stderr, "decodeBase64 (%s): %s\n", isa, what.c_str());
  std::abort();
}

// The first input byte picks how the rest becomes the text: as it is, or
// mapped mostly onto the alphabet, so that long runs of symbols reach the
// wide paths with the odd padding, line break or stray byte among them.
std::vector<unsigned char> textFrom(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const bool mapped = (data[0] & 1) != 0;
  std::vector<unsigned char> text(data + 1, data + size);
  if (mapped) {
    static const unsigned char kSpecial[] = {'=', '\n', '\r', '*', 0, 0x80, ' ', '-'};
    for (unsigned char& c : text) {
      c = c < 0xf8 ? static_cast<unsigned char>(kAlphabet[c & 63]) : kSpecial[c & 7];
    }
  }
  return text;
}

std::uint32_t referenceCrc(const unsigned char* data, std::size_t n) {
  std::uint32_t crc = 0xffffffff;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82f63b78 & (0u - (crc & 1)));
  }
  return ~crc;
}

// The text in pieces of pieceSize (the last shorter), each decoded into an
// output block of exactly the documented size, the bytes gathered.
Result decodeInPieces(const unsigned char* text, std::size_t n, std::size_t pieceSize,
                      Base64Isa isa) {
  Result result;
  Base64Decoder decoder(isa);
  for (std::size_t at = 0; at < n; at += pieceSize) {
    const std::size_t size = n - at < pieceSize ? n - at : pieceSize;
    // A copy of exactly the piece: a read past it is caught.
    std::unique_ptr<unsigned char[]> piece(new unsigned char[size]);
    std::memcpy(piece.get(), text + at, size);
    std::unique_ptr<unsigned char[]> out(new unsigned char[base64DecodeBufferSize(size)]);
    std::size_t length = 0;
    result.error = decoder.decode(std::string_view(reinterpret_cast<const char*>(piece.get()), size),
                                  out.get(), &length);
    if (!result.error.empty()) return result;
    result.bytes.insert(result.bytes.end(), out.get(), out.get() + length);
  }
  result.error = decoder.finish();
  if (!result.error.empty()) result.bytes.clear();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> built = textFrom(data, size);
  const std::size_t n = built.size();
  // Exactly n bytes on the heap: a read past the text is caught.
  std::unique_ptr<unsigned char[]> text(new unsigned char[n == 0 ? 1 : n]);
  if (n != 0) std::memcpy(text.get(), built.data(), n);
  const Result expected = referenceDecode(text.get(), n);

  struct Path {
    Base64Isa isa;
    const char* name;
  };
  const Path paths[] = {{Base64Isa::kBaseline, "baseline"},
                        {Base64Isa::kSsse3, "ssse3"},
                        {Base64Isa::kAvx2, "avx2"},
                        {Base64Isa::kBest, "best"}};
  const std::size_t bufferSize = base64DecodeBufferSize(n);
  for (const Path& path : paths) {
    if (!base64IsaAvailable(path.isa)) continue;
    std::unique_ptr<unsigned char[]> out(new unsigned char[bufferSize]);
    std::size_t length = 0;
    Progress progress;
    progress.textLength = n;
    const std::string error =
        decodeBase64(std::string_view(reinterpret_cast<const char*>(text.get()), n), out.get(),
                     &length, path.isa, onProgress, &progress);
    if (error != expected.error) {
      fail(path.name, "error \"" + error + "\", expected \"" + expected.error + "\"");
    }
    if (progress.backwards) fail(path.name, "progress went backwards or past the text");
    if (!error.empty()) continue;
    if (length != expected.bytes.size()) {
      fail(path.name, std::to_string(length) + " bytes decoded, expected " +
                          std::to_string(expected.bytes.size()));
    }
    if (length != 0 && std::memcmp(out.get(), expected.bytes.data(), length) != 0) {
      fail(path.name, "decoded bytes differ");
    }
    if (progress.last != n) fail(path.name, "last progress report short of the text's end");
  }

  // In pieces: the size comes from the input's last byte, so that every
  // size from 1 up is tried, also sizes that cut groups and padding apart.
  const std::size_t pieceSize = size == 0 ? 1 : 1 + data[size - 1] % 67;
  for (const Path& path : paths) {
    if (!base64IsaAvailable(path.isa)) continue;
    const Result got = decodeInPieces(text.get(), n, pieceSize, path.isa);
    if (got.error != expected.error) {
      fail(path.name, "in pieces of " + std::to_string(pieceSize) + ": error \"" + got.error +
                          "\", expected \"" + expected.error + "\"");
    }
    if (got.error.empty() && got.bytes != expected.bytes) {
      fail(path.name, "in pieces of " + std::to_string(pieceSize) + ": decoded bytes differ");
    }
  }

  const std::uint32_t crc = referenceCrc(text.get(), n);
  struct CrcPath {
    Crc32cIsa isa;
    const char* name;
  };
  const CrcPath crcPaths[] = {{Crc32cIsa::kBaseline, "crc32c baseline"},
                              {Crc32cIsa::kSse42, "crc32c sse4.2"},
                              {Crc32cIsa::kBest, "crc32c best"}};
  for (const CrcPath& path : crcPaths) {
    if (!crc32cIsaAvailable(path.isa)) continue;
    if (crc32cExtend(0, text.get(), n, path.isa) != crc) fail(path.name, "checksum differs");
    std::uint32_t pieces = 0;
    for (std::size_t at = 0; at < n; at += pieceSize) {
      pieces = crc32cExtend(pieces, text.get() + at, n - at < pieceSize ? n - at : pieceSize,
                            path.isa);
    }
    if (pieces != crc) fail(path.name, "checksum in pieces differs");
  }
  return 0;
}
