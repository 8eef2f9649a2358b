// A small reader of test specs and bodies, shared by the function and
// native tests.
#pragma once
#include <cstring>
#include <string>

#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "engine/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace vyn::test {

// A small reader for test specs and bodies: words in their five forms,
// integers, "strings" (no escapes), [blocks] and (parens). Words are bound
// to the global context. The block is pushed on the argument stack.
class Reader {
 public:
  explicit Reader(const char* text) : p_(text) {}
  Cell* read_block(uint8_t type = T_BLOCK) {
    Node n = memory::make_cells(4);
    Cell* blk = make_series_cell(stack::push_cell(), type, n);
    for (;;) {
      while (*p_ == ' ' || *p_ == '\n') p_++;
      if (!*p_ || *p_ == ']' || *p_ == ')') {
        if (*p_) p_++;
        return blk;
      }
      if (*p_ == '[' || *p_ == '(') {
        uint8_t t = *p_++ == '[' ? T_BLOCK : T_PAREN;
        Cell* inner = read_block(t);
        *memory::alloc_tail_cell(blk->node()) = *inner;
        stack::pop(1);
        continue;
      }
      if (*p_ == '"') {
        const char* start = ++p_;
        while (*p_ && *p_ != '"') p_++;
        Cell* s = string::load(start, static_cast<int32_t>(p_ - start), nullptr);
        if (*p_) p_++;
        *memory::alloc_tail_cell(blk->node()) = *s;
        stack::pop(1);
        continue;
      }
      const char* start = p_;
      while (*p_ && !std::strchr(" \n[]()", *p_)) p_++;
      std::string tok(start, p_);
      Cell v;
      if (std::isdigit(static_cast<unsigned char>(tok[0])) || (tok[0] == '-' && tok.size() > 1)) {
        make_integer(&v, std::stoi(tok));
      } else {
        uint8_t t = T_WORD;
        if (tok[0] == '\'') t = T_LIT_WORD, tok.erase(0, 1);
        else if (tok[0] == ':') t = T_GET_WORD, tok.erase(0, 1);
        else if (tok[0] == '/') t = T_REFINEMENT, tok.erase(0, 1);
        else if (tok.back() == ':') t = T_SET_WORD, tok.pop_back();
        word::make_at(symbol::make(tok.c_str()), &v);
        v.set_type(t);
      }
      *memory::alloc_tail_cell(blk->node()) = v;
    }
  }

 private:
  const char* p_;
};

}  // namespace vyn::test
