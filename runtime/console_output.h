// Console output: the one writer every byte of text the runtime sends to
// standard output goes through.
//
// Text arrives in the string storage units (1, 2 or 4 bytes per character),
// as C strings, or as numbers formatted here. It leaves as UTF-8 through
// write(2), gathered in a small buffer that every writer empties before it
// returns, so output appears at once and in order.
//
// Escape sequences: a terminal carries out the ANSI sequences that programs
// and the console print (cursor moves, erasing, colours) itself, so they
// pass through unchanged, whether standard output is a terminal or
// redirected. The writer only recognises where a sequence ends, so that a
// complete sequence is never split between two writes: another writer on the
// same terminal (standard error, a child process) cannot land inside it.
#pragma once
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace vyn::console_out {

// Set by init: standard output is a terminal. Other modules (the line
// editor, the text UI) ask it; the bytes written are the same either way.
extern bool is_console;

// The system call the writer sends its bytes to (write(2) on standard
// output); tests replace it to watch the writes.
using WriteFn = ssize_t (*)(int fd, const void* data, size_t size);
extern WriteFn write_fn;

// Bytes gathered before they are written.
constexpr uint32_t BUFFER_SIZE = 1024;
constexpr uint32_t FLUSH_AT = 1020;  // more than this many bytes gathered: write them

void init();

// The dispatcher: `bytes` bytes of text in `unit`-byte characters (1 Latin-1,
// 2 UCS-2, 4 UCS-4), then a line feed when `newline` is set. Any other unit
// stops the process (runtime error 101). In 2-byte text a high surrogate
// followed by a low one is written as the one character they encode; a
// 4-byte value that is no code point is written as U+FFFD.
void write(const uint8_t* text, uint32_t bytes, uint32_t unit, bool newline);
inline void write_latin1(const uint8_t* t, uint32_t bytes) { write(t, bytes, 1, false); }
inline void write_latin1_line(const uint8_t* t, uint32_t bytes) { write(t, bytes, 1, true); }
inline void write_ucs2(const uint8_t* t, uint32_t bytes) { write(t, bytes, 2, false); }
inline void write_ucs2_line(const uint8_t* t, uint32_t bytes) { write(t, bytes, 2, true); }
inline void write_ucs4(const uint8_t* t, uint32_t bytes) { write(t, bytes, 4, false); }
inline void write_ucs4_line(const uint8_t* t, uint32_t bytes) { write(t, bytes, 4, true); }

// One character, written at once.
void put_char(int32_t cp);

// Writes what is gathered and empties the buffer.
void flush();

// The runtime's own low-level text: written as the bytes are, then handed
// to the raw-output hooks.
void print_cstring(const char* text);
// Number writers: format ("%i", "%02X", "%08X", "%.16g", "%.7g"), write,
// hand the text to the raw-output hooks, and answer the argument.
int32_t print_int(int32_t n);
uint8_t print_hex_byte(uint8_t b);
int32_t print_hex(int32_t n);
double print_float(double d);
float print_float32(float f);

}  // namespace vyn::console_out

namespace vyn::ansi {

// The length in units of the escape sequence starting at the ESC at `p`
// (text in `unit`-byte characters ending at `end`): a control sequence
// (ESC "[", parameter bytes 30h-3Fh, intermediate bytes 20h-2Fh, a final byte
// 40h-7Eh) or a short escape (ESC, intermediate bytes, a final byte 30h-7Eh).
// 0 when the character at `p` is not ESC, when what follows is no sequence,
// or when the text ends before the sequence does. Never reads at or past `end`.
uint32_t sequence_length(const uint8_t* p, const uint8_t* end, uint32_t unit);

}  // namespace vyn::ansi
