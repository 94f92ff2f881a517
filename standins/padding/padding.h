#ifndef ZLVR_STANDINS_PADDING_PADDING_H_
#define ZLVR_STANDINS_PADDING_PADDING_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The padding stream: an endless, fixed sequence of bytes that no compressor
// can shrink (a counter-based pseudo-random generator with a fixed seed), so
// padded files have the same bytes in every build. Fills out with the size
// bytes that start at offset in that stream.
void fillPadding(std::uint64_t offset, unsigned char* out, std::size_t size);

// Writes inputPath's bytes followed by the first paddingBytes bytes of the
// padding stream to outputPath, with inputPath's permission bits. The file is
// written under a temporary name and renamed, so that a failed run leaves no
// partial output. Returns "" on success, else the failing call and path.
std::string padFile(const std::string& inputPath, const std::string& outputPath, std::uint64_t paddingBytes);

#endif  // ZLVR_STANDINS_PADDING_PADDING_H_
