#ifndef ZLVR_BASE64_H_
#define ZLVR_BASE64_H_

#include <cstddef>
#include <string>
#include <string_view>

// Instruction sets the decoder can use. kBest picks the widest one this CPU
// supports; the others force one path (kBaseline runs on every x86-64 CPU).
enum class Base64Isa { kBest, kBaseline, kSsse3, kAvx2 };

// Whether this CPU (and its operating system) can run the given path.
bool base64IsaAvailable(Base64Isa isa);

// Size of the output buffer that decodeBase64 needs for a text of
// textLength bytes: the largest decoded size plus room for the wide paths,
// which store a few bytes past the decoded data.
std::size_t base64DecodeBufferSize(std::size_t textLength);

// Called as the decoder moves on through the text: it will never again read
// text[0, consumed).
using Base64Progress = void (*)(void* context, std::size_t consumed);

// Decodes text (RFC 4648 standard alphabet, "=" padding; line feeds and
// carriage returns anywhere are skipped; non-zero bits left over before the
// padding are accepted) into out, which must hold
// base64DecodeBufferSize(text.size()) bytes. Returns "" and sets
// *decodedLength on success, else "illegal base64 data at input byte N",
// where N is the offset of the first byte at which the text stops being
// valid (for an unfinished last group, the offset where that group starts).
std::string decodeBase64(std::string_view text, unsigned char* out, std::size_t* decodedLength,
                         Base64Isa isa = Base64Isa::kBest, Base64Progress progress = nullptr,
                         void* progressContext = nullptr);

// Decodes a text that arrives in pieces, cut anywhere: decode() each piece
// in order, then finish(). The result is that of decodeBase64 on the whole
// text, and error offsets count from the start of the whole text. After an
// error the decoder only repeats it.
class Base64Decoder {
 public:
  explicit Base64Decoder(Base64Isa isa = Base64Isa::kBest);

  // Decodes the next piece into out, which must hold
  // base64DecodeBufferSize(piece.size()) bytes; *decodedLength receives how
  // many it holds now. The symbols of a group that the piece leaves
  // unfinished are kept and decoded with the next piece.
  std::string decode(std::string_view piece, unsigned char* out, std::size_t* decodedLength);

  // After the last piece: "" where the text may end, else the error.
  std::string finish();

 private:
  enum class State { kSymbols, kSecondPad, kPadded };

  std::string errorAt(std::size_t offset);

  Base64Isa isa_;
  std::size_t offset_ = 0;      // text bytes before the current piece
  unsigned char values_[4] = {0, 0, 0, 0};
  int count_ = 0;               // symbols of the unfinished group
  std::size_t groupStart_ = 0;  // where that group starts
  std::size_t padStart_ = 0;    // where the first "=" of "==" stands
  State state_ = State::kSymbols;
  std::string error_;           // the first error, once there is one
};

#endif  // ZLVR_BASE64_H_
