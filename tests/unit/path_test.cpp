#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/error.h"
#include "datatypes/registry.h"
#include "datatypes/path.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// ------------------------------------------------------------------ test values
// Values are built from a small text: words (a 'a a: :a), integers,
// "strings", [blocks] and (parens). A value that follows a line break
// carries the new-line flag. Everything lives on the argument stack, which
// the fixture restores.

void token_value(const std::string& tok, Cell* out) {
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

void read_into(Cell* blk, const char*& p, char close) {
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

Cell* blk(const char* text) {
  Cell* b = block::make_at(stack::push_cell(), 4);
  read_into(b, text, 0);
  return b;
}

Cell* at(const Cell* s, int32_t head) {
  Cell* c = stack::push(s);
  c->set_head(head);
  return c;
}

Cell* integer(int32_t n) { return make_integer(stack::push_cell(), n); }
Cell* wd(const char* t) {
  Cell* c = make_none(stack::push_cell());
  return word::make_at(symbol::make(t), c);
}
Cell* str(const char* utf8) {
  return string::load(utf8, static_cast<int32_t>(std::strlen(utf8)), make_none(stack::push_cell()));
}

// The characters of a string from its head, as UTF-8.
std::string utf8(const Cell* s) {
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
std::string show(Cell* v) {
  Cell* c = stack::push(v);
  if (is_any_block(c->type())) c->set_type(T_BLOCK);
  return utf8(actions::mold_value(c, true));
}



std::string mold(Cell* v, bool only = false, bool all = false, bool flat = false) {
  return utf8(actions::mold_value(v, only, all, flat));
}
std::string form(Cell* v) { return utf8(actions::form_value(v)); }

// A value of the given block-family type holding the values of `text`.
Cell* typed(uint8_t type, const char* text) {
  Cell* c = blk(text);
  c->set_type(type);
  return c;
}

class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    cycle_stack::clear();
  }
  void TearDown() override {
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    EXPECT_EQ(cycle_stack::depth(), 0u);
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
};

using PathText = PathTest;
using PathMake = PathTest;
using PathValues = PathTest;

}  // namespace
