/*
 * Turns text of 1, 2 or 4 bytes per character into UTF-8 and sends it to standard output. write()
 * decodes each character, put_utf8() appends it to g_buffer, and flush() passes the buffer to
 * write_all(). The number writers format into a local array and go through write_format(), while
 * print_cstring() sends its bytes directly. The writers share g_buffer and g_used without a lock,
 * so calls from two threads must not overlap.
 */
#include "runtime/console_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "runtime/heap.h"
#include "runtime/print_hooks.h"

namespace vyn {
namespace {
// The character at p in text of `unit`-byte characters (little-endian).
inline int32_t unit_at(const uint8_t* p, uint32_t unit) {
  switch (unit) {
    case 1: return p[0];
    case 2: return p[0] | (p[1] << 8);
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}
}  // namespace
}  // namespace vyn

namespace vyn::console_out {

bool is_console = false;
WriteFn write_fn = ::write;

namespace {

// Before each character g_used is at most FLUSH_AT, which leaves exactly the 4 bytes of the
// longest UTF-8 form: 1020 + 4 = 1024.
uint8_t g_buffer[BUFFER_SIZE];
uint32_t g_used = 0;

constexpr int32_t ESC = 0x1B;

// Every byte, or until the descriptor refuses: a failed write is lost, but a
// short one (a pipe or terminal taking part of it) is carried on.
void write_all(const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write_fn(STDOUT_FILENO, data, size);
    if (n < 0) {
      // A signal interrupted the call before any byte was taken, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// UTF-8 of a code point into the buffer (room for 4 bytes is always left).
inline void put_utf8(int32_t cp) {
  uint8_t* d = g_buffer + g_used;
  if (cp < 0 || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    d[0] = static_cast<uint8_t>(cp);
    g_used += 1;
  } else if (cp < 0x800) {
    d[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    d[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    g_used += 2;
  } else if (cp < 0x10000) {
    // For example, 20ACh becomes E2h 82h ACh.
    d[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    d[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    d[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    g_used += 3;
  } else {
    d[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    d[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    d[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    d[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    g_used += 4;
  }
}

// A negative length is snprintf reporting failure, and then nothing is written. The hooks get the
// text after it has gone out.
void write_format(const char* text, int len) {
  if (len < 0) return;
  write(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(len), 1, false);
  print_hooks::emit_raw(text, len, 0);
}

}  // namespace

void init() { is_console = ::isatty(STDOUT_FILENO) == 1; }

void flush() {
  if (g_used) write_all(g_buffer, g_used);
  g_used = 0;
}

void write(const uint8_t* text, uint32_t bytes, uint32_t unit, bool newline) {
  if (unit != 1 && unit != 2 && unit != 4) runtime_error(rterr::no_switch);
  // Whatever the C streams hold was written before this text.
  std::fflush(stdout);
  const uint8_t* p = text;
  // Rounds down to whole characters: 7 bytes of 2-byte text give 3 characters, and the last byte
  // is ignored.
  const uint8_t* end = text + (bytes / unit) * unit;
  while (p < end) {
    int32_t cp = unit_at(p, unit);
    if (cp == ESC) {
      // A whole sequence goes out in one write: flush first when it would
      // not fit behind what is gathered. All its units are ASCII.
      uint32_t n = ansi::sequence_length(p, end, unit);
      // A sequence of more than 1020 units cannot be gathered whole, so it goes out character by
      // character, as does an ESC that starts no complete sequence.
      if (n > 1 && n <= FLUSH_AT) {
        if (g_used + n > FLUSH_AT) flush();
        for (uint32_t i = 0; i < n; i++, p += unit) g_buffer[g_used++] = static_cast<uint8_t>(*p);
        continue;
      }
    } else if (unit == 2 && cp >= 0xD800 && cp <= 0xDBFF && p + 2 < end) {
      int32_t low = unit_at(p + 2, 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For example, D83Dh and DE00h give 10000h + F400h + 200h = 1F600h. The extra step of p
        // skips the first half; the step below skips the second.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        p += 2;
      }
    }
    p += unit;
    put_utf8(cp);
    if (g_used > FLUSH_AT) flush();
  }
  // At most 1020 bytes are held at this point, so the line feed fits.
  if (newline) g_buffer[g_used++] = '\n';
  flush();
}

void put_char(int32_t cp) {
  std::fflush(stdout);
  put_utf8(cp);
  flush();
}

void print_cstring(const char* text) {
  size_t len = std::strlen(text);
  std::fflush(stdout);
  // The text bypasses g_buffer, so anything gathered has to leave first to keep the order.
  flush();
  write_all(reinterpret_cast<const uint8_t*>(text), len);
  print_hooks::emit_raw(text, static_cast<int32_t>(len), 0);
}

int32_t print_int(int32_t n) {
  char b[64];
  write_format(b, std::snprintf(b, sizeof b, "%i", n));
  return n;
}

uint8_t print_hex_byte(uint8_t v) {
  char b[64];
  write_format(b, std::snprintf(b, sizeof b, "%02X", v));
  return v;
}

int32_t print_hex(int32_t n) {
  char b[64];
  // The cast shows a negative number as its 32-bit pattern: -1 prints as FFFFFFFF.
  write_format(b, std::snprintf(b, sizeof b, "%08X", static_cast<uint32_t>(n)));
  return n;
}

double print_float(double d) {
  char b[64];
  // The longest results, such as -1.234567890123456e-308 with 23 characters, fit the array easily.
  write_format(b, std::snprintf(b, sizeof b, "%.16g", d));
  return d;
}

float print_float32(float f) {
  char b[64];
  write_format(b, std::snprintf(b, sizeof b, "%.7g", static_cast<double>(f)));
  return f;
}

}  // namespace vyn::console_out

namespace vyn::ansi {

// For ESC "[31m", q passes the "[" and both digits and stops at "m", 4 units after p, so the
// answer is 5. For ESC "7" the character after ESC is itself the final byte, and the answer is 2.
uint32_t sequence_length(const uint8_t* p, const uint8_t* end, uint32_t unit) {
  if (p >= end || unit_at(p, unit) != 0x1B) return 0;
  const uint8_t* q = p + unit;
  if (q >= end) return 0;
  int32_t c = unit_at(q, unit);
  if (c == '[') {
    q += unit;
    while (q < end && (c = unit_at(q, unit)) >= 0x30 && c <= 0x3F) q += unit;
    while (q < end && (c = unit_at(q, unit)) >= 0x20 && c <= 0x2F) q += unit;
    // The loops may have stopped at the end of the text, where c still holds the previous
    // character; so the end is tested first and c is read again.
    if (q >= end) return 0;
    c = unit_at(q, unit);
    if (c < 0x40 || c > 0x7E) return 0;
  } else {
    while (q < end && (c = unit_at(q, unit)) >= 0x20 && c <= 0x2F) q += unit;
    if (q >= end) return 0;
    c = unit_at(q, unit);
    if (c < 0x30 || c > 0x7E) return 0;
  }
  return static_cast<uint32_t>((q - p) / unit) + 1;
}

}  // namespace vyn::ansi
