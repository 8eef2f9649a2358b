#include "datatypes/file.h"

#include <string>

#include "runtime/registry.h"
#include "datatypes/string.h"
#include "datatypes/url.h"
#include "runtime/stack.h"
#include "runtime/memory.h"

namespace vyn::file {

Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit) {
  string::make_at_unit(c, capacity, unit);
  c->set_type(T_FILE);
  return c;
}

Cell* load(const char* utf8, int32_t size, Cell* dst) {
  Cell* c = string::load(utf8, size, dst);
  c->set_type(T_FILE);
  return c;
}

Cell* push(const Cell* value) { return stack::push(value); }

namespace {

// Inside the quoted form: the characters that would end the file or start
// an escape, and the control characters, are written as caret escapes so
// that the text reads back as the same file. A double quote ends a quoted
// file even after a caret, so it is written by its code.
void put_quoted_char(Cell* buffer, int32_t c) {
  static const char* const controls = "@ABCDEFGH-/KLMNOPQRSTUVWXYZ[\\]^_";
  if (c == 0x1E) {
    string::append_cstring(buffer, "^(1E)");  // its table letter would read as a caret
  } else if (c < 0x20) {
    string::append_char(buffer, '^');
    string::append_char(buffer, controls[c]);
  } else if (c == '"') {
    string::append_cstring(buffer, "^(22)");  // a quote always ends the token, escaped or not
  } else if (c == '^') {
    string::append_cstring(buffer, "^^");
  } else if (c == 0x7F) {
    string::append_cstring(buffer, "^~");
  } else {
    string::append_char(buffer, c);
  }
}

}  // namespace

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  int32_t len = string::rs_length(value);
  if (arg && part < len) len = part < 0 ? 0 : part;
  // The characters are copied out first: the buffer grows while they are written.
  std::u32string chars;
  {
    SeriesBuffer* b = memory::buffer(value->node());
    uint32_t u = string::unit_of(b);
    int32_t head = value->head() < 0 ? 0 : value->head();
    const uint8_t* h = b->data() + static_cast<size_t>(head) * u;
    chars.reserve(static_cast<size_t>(len));
    for (int32_t i = 0; i < len; i++) chars.push_back(static_cast<char32_t>(string::get_char(h + i * u, u)));
  }
  string::append_char(buffer, '%');
  if (chars.empty()) {
    string::append_cstring(buffer, "\"\"");
    return part - 1;
  }
  bool quoted = false;
  for (char32_t c : chars)
    if (c <= 0x7F && !url::in_file_table(static_cast<int32_t>(c))) {
      quoted = true;
      break;
    }
  if (quoted) {
    string::append_char(buffer, '"');
    for (char32_t c : chars) put_quoted_char(buffer, static_cast<int32_t>(c));
    string::append_char(buffer, '"');
  } else {
    for (char32_t c : chars) string::append_char(buffer, static_cast<int32_t>(c));
  }
  return part - len - 1;
}

void init() {
  // Registered after url!, whose slots it takes where it has none.
  ActionSlots s;
  s.inherit_all();
  s.set(A_MOLD, static_cast<MoldFn>(mold));
  datatype::register_type(T_FILE, T_URL, "file!", s);
}

}  // namespace vyn::file
