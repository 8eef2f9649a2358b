// Vynbin: the binary serialisation of values, in its compact form (varint
// records, one tag byte each) and its classic form (32-bit word records).
//
// An image is "VYNBIN", a version byte, a flags byte (bit 0 compact, bit 1
// the rest LZ-compressed, bit 2 a symbol table follows the counts), the
// root count and the records size, an optional symbol table, and the
// records. A series, object, function or bound context met twice is written
// once; later meetings are references: a path of positions walked from the
// block that receives the top-level values.
//
// The writers build the image in C++ memory and only make the binary! at
// the end, so nothing moves under them. The reader works on its own copy of
// the input and holds the collector off while it builds values: nodes and
// buffers stay where they are for the whole decode (a cell pointer into a
// block is still void after that block grows). Every count, length, offset,
// index and reference is checked against the input before use, and records
// nest at most MAX_DEPTH deep.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/cell.h"

namespace vyn::vynbin {

// Deep enough for any structure a program builds by hand; shallow enough
// that a hostile image cannot exhaust the C++ stack (the reader and the
// writers recurse once per nesting level).
constexpr int32_t MAX_DEPTH = 2000;

enum Flags : uint8_t { F_COMPACT = 1, F_COMPRESSED = 2, F_SYMBOLS = 4 };

// Classic record header bits, shared by the writer and the reader.
constexpr uint32_t C_SHARED = 1u << 19;
constexpr uint32_t C_NEGATIVE = 1u << 22;
constexpr uint32_t C_COMPLEMENT = 1u << 23;
constexpr uint32_t C_EVENTS = 1u << 24;
constexpr uint32_t C_GLOBAL = 1u << 25;
constexpr uint32_t C_CTX_SELF = 1u << 28;
constexpr uint32_t C_CTX_STACK = 1u << 29;
constexpr uint32_t C_CTX_VALUES = 1u << 30;
constexpr uint32_t C_NEW_LINE = 1u << 31;

// Set by the codec's routines and by both writers; the reader binds words
// the codec way (not the boot image's way) when it is set.
extern bool codec_q;

// Writes the compact (or classic) image of `value` into `out`. Raises
// access no-codec for values that cannot be serialised, internal too-deep
// past MAX_DEPTH nesting levels.
void encode(const Cell* value, bool compact, std::vector<uint8_t>& out);

// Appends the top-level values of the image to the block in `dest` (a
// stable cell). Raises script invalid-data (with `arg`) for a bad magic or
// a compressed part that does not inflate, script vb-invalid-record with
// the 1-based position of the failed check, access no-codec for records of
// types that have no codec.
void decode(const uint8_t* data, size_t size, Cell* dest, const Cell* arg);

// The codec routines system/codecs/vynbin/encode* and decode.
Cell encode_routine(Cell* args);
Cell decode_routine(Cell* args);
void register_codec();  // installs them after the codecs library file

}  // namespace vyn::vynbin
