#include "datatypes/url.h"

#include <string>

#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace vyn::url {

namespace {

int32_t hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Length of the UTF-8 sequence a lead byte announces (2 to 4), else 0.
int32_t lead_length(uint8_t b) {
  if (b >= 0xC0 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF7) return 4;
  return 0;
}

}  // namespace

Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit) {
  string::make_at_unit(c, capacity, unit);
  c->set_type(T_URL);
  return c;
}

Cell* load(const char* utf8, int32_t size, Cell* dst) {
  Cell* c = string::load(utf8, size, dst);
  c->set_type(T_URL);
  return c;
}

Cell* push(const Cell* value) { return stack::push(value); }

bool in_file_table(int32_t c) {
  if (c < 0 || c >= 0x80) return false;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case '-': case '.': case '/': case ':': case '=': case '?': case '@': case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

bool in_component_table(int32_t c) {
  if (c < 0 || c >= 0x80) return false;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == '-' || c == '.' || c == '_' || c == '~';
}

bool decode_escape(const uint8_t* p, int32_t n, uint8_t* out) {
  if (n < 3 || p[0] != '%') return false;
  int32_t hi = hex_value(p[1]), lo = hex_value(p[2]);
  if (hi < 0 || lo < 0) return false;
  *out = static_cast<uint8_t>(hi * 16 + lo);
  return true;
}

int32_t encode_byte(int32_t mode, uint8_t b, char out[4]) {
  bool plain = mode == 254 ? in_component_table(b) : in_file_table(b);
  if (plain) {
    out[0] = static_cast<char>(b);
    out[1] = 0;
    return 1;
  }
  static const char digits[] = "0123456789ABCDEF";
  out[0] = '%';
  out[1] = digits[b >> 4];
  out[2] = digits[b & 15];
  out[3] = 0;
  return 3;
}

void decode(Cell* source, Cell* target) {
  std::string text;
  unicode::to_utf8(source, text);
  if (text.empty()) return;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t size = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < size) {
    uint8_t b;
    if (decode_escape(p + i, size - i, &b)) {
      int32_t n = lead_length(b);
      if (n == 0) {
        string::append_char(target, b);
        i += 3;
        continue;
      }
      uint8_t seq[4] = {b, 0, 0, 0};
      bool all = true;
      for (int32_t k = 1; k < n && all; k++) {
        int32_t at = i + 3 * k;
        all = at < size && decode_escape(p + at, size - at, &seq[k]);
      }
      if (all) {
        int32_t avail = n;
        int32_t cp = unicode::decode_utf8_char_strict(seq, &avail);  // malformed: invalid-utf8
        string::append_char(target, cp);
        i += 3 * n;
        continue;
      }
    }
    // Plain text, or an escape that does not decode: one character as written.
    int32_t cp;
    const uint8_t* next = unicode::fast_decode_utf8_char(p + i, p + size, &cp);
    string::append_char(target, cp < 0 ? p[i] : cp);
    i = cp < 0 ? i + 1 : static_cast<int32_t>(next - p);
  }
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  std::string text;
  unicode::to_utf8(value, text);
  std::string out;
  int32_t written = 0;
  char esc[4];
  for (unsigned char b : text) {
    if (arg && written >= part) break;
    int32_t n = encode_byte(0, b, esc);
    out.append(esc, static_cast<size_t>(n));
    written += n;
  }
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(out.data()), static_cast<int32_t>(out.size()));
  return part - written;
}

void init() {
  ActionSlots s;
  for (Action a : {A_MAKE, A_TO, A_FORM, A_COMPARE, A_MODIFY}) s.inherit(a);
  for (int a = A_APPEND; a <= A_TAKE; a++) s.inherit(static_cast<Action>(a));
  s.set(A_MOLD, static_cast<MoldFn>(mold));
  datatype::register_type(T_URL, T_STRING, "url!", s);
}

}  // namespace vyn::url
