#ifndef ZLVR_CRC32C_H_
#define ZLVR_CRC32C_H_

#include <cstddef>
#include <cstdint>

// Instruction sets the checksum can use. kBest picks SSE4.2's crc32
// instruction where this CPU has it; kBaseline (tables, eight bytes a step)
// runs on every x86-64 CPU.
enum class Crc32cIsa { kBest, kBaseline, kSse42 };

// Whether this CPU can run the given path.
bool crc32cIsaAvailable(Crc32cIsa isa);

// CRC-32C (Castagnoli polynomial, reflected, initial value and final xor all
// ones, as in iSCSI and ext4) of the bytes that crc already covers followed
// by data[0, size): start with 0, pass each piece in order. The CRC of
// "123456789" is 0xe3069283.
std::uint32_t crc32cExtend(std::uint32_t crc, const void* data, std::size_t size,
                           Crc32cIsa isa = Crc32cIsa::kBest);

#endif  // ZLVR_CRC32C_H_
