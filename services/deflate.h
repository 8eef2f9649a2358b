// DEFLATE (RFC 1951) with the zlib (RFC 1950) and gzip (RFC 1952) frames,
// for the natives `compress` and `decompress`.
//
// The compressor is one pass of lazy-matching LZ77 over a 32 KB window with
// hash chains; the input is cut into blocks of at most 16384 tokens, each
// sent stored, with the fixed codes or with dynamic Huffman codes, whichever
// costs fewest bits. The inflater decodes through table lookups and treats
// its input as hostile: every length, code and distance is checked, a
// stream that ends before its final block is refused, and the output grows
// in steps up to a cap instead of trusting a size written in the data.
//
// Both directions work on plain bytes and raise nothing: the compressor
// cannot fail, and the inflater answers a result code that the native
// turns into the language's error. No state survives between calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vyn::deflate {

enum class Method { zlib, raw, gzip };

// A growable byte buffer owned by the caller; the bytes are not cleared
// on growth (the inflater writes every byte it hands out).
struct Bytes {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { std::free(data); }
  // Makes room for at least `n` bytes in all; false when memory ran out.
  bool reserve(size_t n);
};

enum Result {
  OK = 0,
  BAD_FRAME = 2,      // zlib or gzip header or trailer wrong, a check failed
  STORED_LENGTH = 3,  // a stored block longer than the input, or LEN and NLEN disagree
  BAD_BLOCK_TYPE = 4, // the reserved block type 3
  BAD_DISTANCE = 5,   // a match reaching before the start of the output
  BAD_CODE = 6,       // a Huffman code table or symbol that cannot be decoded
  TRUNCATED = 7,      // the input ends before the final block does
  TOO_LARGE = 8,      // the output would pass the cap
  NO_MEMORY = 9,
};

// The most bytes one binary! may hold; the inflater stops there.
constexpr size_t MAX_OUTPUT = 0x7FFF0000;

// Compresses n bytes into out (replacing its contents). False only when
// memory ran out.
bool compress(Method m, const uint8_t* in, size_t n, Bytes& out);
// Decompresses into out (replacing its contents). size_hint, when not 0,
// is the caller's guess of the output size and only sets the first
// allocation; limit caps the output.
Result decompress(Method m, const uint8_t* in, size_t n, size_t size_hint, Bytes& out,
                  size_t limit = MAX_OUTPUT);

}  // namespace vyn::deflate
