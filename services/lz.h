// The LZ codec: the program's own Lempel-Ziv packets with bit-level prefix
// codes, the compressed form of a Vynbin image.
//
// Packet: int32 C (bytes after this 8-byte header), int32 O (uncompressed
// length), then blocks: int32 n (1 to 1,048,576) and a bit stream of items
// (a 0 bit and 8 literal bits, or a 1 bit, a length code and a distance
// code), padded to a byte. All integers little-endian; bits are taken from
// each byte's least significant bit first.
//
// decompress never trusts the packet: every read stays inside the bytes
// given, every copy inside the output and the current block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyn::lz {

constexpr uint32_t MAX_BLOCK = 1048576;
constexpr uint32_t HEADER_SIZE = 8;

// Inflates the packet at `packet` (at most `size` bytes are read) into
// `out`; false when the packet is inconsistent (out is then unspecified).
// The output length is the sum of the block lengths, which may be less
// than the header's O but never more.
bool decompress(const uint8_t* packet, size_t size, std::vector<uint8_t>& out);

// Compresses n bytes into `packet` (replaced); answers the packet's size,
// or -1 when n <= 127 or the packet would not be smaller than n bytes.
int64_t compress(const uint8_t* src, size_t n, std::vector<uint8_t>& packet);

}  // namespace vyn::lz
