// Test values built from a small text (the tests of the series layer use
// it where the lexer would be more than they need).
#pragma once
#include <algorithm>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace vyn::test {

// ------------------------------------------------------------------ test values
// Values are built from a small text: words (a 'a a: :a), integers,
// "strings", [blocks] and (parens). A value that follows a line break
// carries the new-line flag. Everything lives on the argument stack, which
// the fixture restores.

inline void token_value(const std::string& tok, Cell* out) {
  bool digits = !tok.empty() && tok.find_first_not_of("-0123456789") == std::string::npos && tok != "-";
  if (digits) {
    make_integer(out, std::stoi(tok));
    return;
  }
  std::string t = tok;
  uint8_t type = T_WORD;
  if (t.size() > 1 && t[0] == '\'') type = T_LIT_WORD, t = t.substr(1);
  else if (t.size() > 1 && t[0] == ':') type = T_GET_WORD, t = t.substr(1);
  else if (t.size() > 1 && t.back() == ':') type = T_SET_WORD, t.pop_back();
  word::make_at(symbol::make(t.c_str()), out);
  out->set_type(type);
}

inline void read_into(Cell* blk, const char*& p, char close) {
  for (;;) {
    bool nl = false;
    while (*p == ' ' || *p == '\n') nl |= *p++ == '\n';
    if (!*p) return;
    if (*p == close) {
      p++;
      return;
    }
    Root v;
    if (*p == '[' || *p == '(') {
      char open = *p++;
      block::make_at(v, 4);
      if (open == '(') v->set_type(T_PAREN);
      read_into(v, p, open == '[' ? ']' : ')');
    } else if (*p == '"') {
      const char* s = ++p;
      while (*p && *p != '"') p++;
      string::load(s, static_cast<int32_t>(p - s), v);
      if (*p) p++;
    } else {
      const char* s = p;
      while (*p && !std::strchr(" \n[]()", *p)) p++;
      token_value(std::string(s, p), v);
    }
    if (nl) v->header |= HDR_NEW_LINE;
    block::append_cell(blk, v);
  }
}

inline Cell* blk(const char* text) {
  Cell* b = block::make_at(stack::push_cell(), 4);
  read_into(b, text, 0);
  return b;
}

inline Cell* at(const Cell* s, int32_t head) {
  Cell* c = stack::push(s);
  c->set_head(head);
  return c;
}

inline Cell* integer(int32_t n) { return make_integer(stack::push_cell(), n); }

inline Cell* wd(const char* t) {
  Cell* c = make_none(stack::push_cell());
  return word::make_at(symbol::make(t), c);
}

inline Cell* str(const char* utf8) {
  return string::load(utf8, static_cast<int32_t>(std::strlen(utf8)), make_none(stack::push_cell()));
}

// The characters of a string from its head, as UTF-8.
inline std::string utf8(const Cell* s) {
  std::string out;
  SeriesBuffer* b = memory::buffer(s->node());
  uint32_t u = b->unit();
  for (uint32_t i = static_cast<uint32_t>(std::max(0, s->head())) * u; i < b->used; i += u) {
    uint32_t cp = static_cast<uint32_t>(string::get_char(b->data() + i, u));
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The elements of a block from its head, molded without brackets.
inline std::string show(Cell* v) {
  Cell* c = stack::push(v);
  if (is_any_block(c->type())) c->set_type(T_BLOCK);
  return utf8(actions::mold_value(c, true));
}

// The whole buffer, whatever the head.
inline std::string show_all(const Cell* v) { return show(at(v, 0)); }

}  // namespace vyn::test
