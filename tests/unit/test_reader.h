// A small reader of function headers and bodies, shared by the function and
// native tests.
#pragma once
#include <cstring>
#include <string>

#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "test_helpers.h"

namespace vyn::test {

// A small reader for function headers and bodies: words in their five forms,
// integers, "strings" (no escapes), [blocks] and (parens). Words are bound
// to the global context. The block is pushed on the argument stack.
class Reader {
 public:
  // Only the pointer is kept, so the text must outlive the reader.
  explicit Reader(const char* text) : p_(text) {}
  // The text is the block's content, without outer brackets. Nested blocks recurse on the shared
  // p_, so the outer call resumes just after the inner closer. The result stays on the argument
  // stack for the caller to pop.
  Cell* read_block(uint8_t type = T_BLOCK) {
    Node n = memory::make_cells(4);
    Cell* blk = make_series_cell(stack::push_cell(), type, n);
    for (;;) {
      while (*p_ == ' ' || *p_ == '\n') p_++;
      // A closer is consumed, but the final NUL is not, so the end of the text also ends each
      // enclosing level.
      if (!*p_ || *p_ == ']' || *p_ == ')') {
        if (*p_) p_++;
        return blk;
      }
      if (*p_ == '[' || *p_ == '(') {
        uint8_t t = *p_++ == '[' ? T_BLOCK : T_PAREN;
        // The inner block sits above blk on the stack; it is copied into the tail and then popped,
        // leaving blk on top again.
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
      // "-5" is an integer, while a lone "-" fails the size test and becomes a word.
      if (std::isdigit(static_cast<unsigned char>(tok[0])) || (tok[0] == '-' && tok.size() > 1)) {
        make_integer(&v, std::stoi(tok));
      } else {
        // One mark at most is stripped and a leading one wins: "'a:" becomes a lit-word spelled
        // "a:".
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

// A plain rendering of a block's values, independent of mold.
inline std::string show(const Cell* blk) {
  std::string out;
  SeriesBuffer* b = memory::buffer(blk->node());
  for (uint32_t i = blk->head() < 0 ? 0 : blk->head(); i < b->length(); i++) {
    const Cell c = memory::buffer(blk->node())->cells()[i];
    if (!out.empty()) out += ' ';
    std::string name = is_any_word(c.type()) ? std::string(symbol::text(c.w2)) : "";
    switch (c.type()) {
      case T_WORD: out += name; break;
      case T_SET_WORD: out += name + ":"; break;
      case T_LIT_WORD: out += "'" + name; break;
      case T_GET_WORD: out += ":" + name; break;
      case T_REFINEMENT: out += "/" + name; break;
      case T_INTEGER: out += std::to_string(c.i2()); break;
      case T_BLOCK: out += "[" + show(&c) + "]"; break;
      case T_PAREN: out += "(" + show(&c) + ")"; break;
      case T_STRING: out += "\"...\""; break;
      default: out += "?"; break;
    }
  }
  return out;
}

// Takes the first byte of each unit, counted from the buffer's start whatever the head: with
// 2-byte units, character 3 is read at byte 6.
inline std::string text_of(const Cell* s) {
  SeriesBuffer* b = memory::buffer(s->node());
  std::string out;
  for (uint32_t i = 0; i < b->length(); i++) out += static_cast<char>(b->data()[i * b->unit()]);
  return out;
}

// Works like error_code_of, but also hands back the error's first argument; arg1 is left untouched
// when the code is negative.
template <typename F>
int error_arg_of(F&& f, Cell* arg1) {
  Cell* saved_top = stack::top;
  Cell* saved_args = stack::arguments;
  stack::Frame* saved_frames = stack::ftop;
  int code = -1;
  Cell w{T_UNSET, 0, 0, 0};
  stack::open_try_frame(&w);
  uint32_t c = stack::catch_exits(exits::ERROR, [&] { f(); });
  if (c == exits::ERROR) {
    vyn::system.thrown = 0;
    code = arrived_error_code();
    // The error value lives on the stack top, so its argument must be copied before the top is
    // restored below.
    if (code >= 0) *arg1 = *error::field(stack::top - 1, error::F_ARG1);
  } else {
    stack::close_frame();
  }
  stack::top = saved_top;
  stack::arguments = saved_args;
  stack::ftop = saved_frames;
  return code;
}

}  // namespace vyn::test
