// Evaluating test text through the lexer and the interpreter, shared by
// the evaluator's test suites.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "runtime/context.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/unicode.h"
#include "test_helpers.h"

namespace vyn::test {

inline void set_global(const char* name, const Cell* v) { context::set_global(symbol::make(name), v); }

// A word with no global slot counts as unset, just like one whose slot holds an unset value.
inline bool global_unset(const char* name) {
  Cell* slot = context::global_slot(symbol::make(name));
  return !slot || slot->type() == T_UNSET;
}

// A word that already has a value keeps it, so this fills gaps without replacing existing
// definitions.
inline void set_typeset_if_unset(const char* name, std::initializer_list<uint8_t> types) {
  if (!global_unset(name)) return;
  Cell ts;
  typeset::make_empty(&ts);
  for (uint8_t t : types) typeset::set(&ts, t);
  set_global(name, &ts);
}

inline void load(const char* text, Cell* out) {
  lexer::transcode(reinterpret_cast<const uint8_t*>(text), std::strlen(text), out);
}

// The result is the top stack cell after evaluation, so it is copied out before the top goes back.
// Callers that expect errors wrap this in error_code_of, which restores the stack itself.
inline void eval_into(const char* text, Cell* out) {
  Cell* saved = stack::top;
  Root code;
  load(text, code);
  interpreter::eval_block(code, false);
  *out = *(stack::top - 1);
  stack::top = saved;
}

// Evaluates the text; an error it raises fails the test (and ends only it).
inline void run(const char* text, Cell* out) {
  // If an error comes before the result is copied, out still holds unset and eval_mold has a value
  // to mold.
  make_unset(out);
  int code = test::error_code_of([&] { eval_into(text, out); });
  if (code != -1) ADD_FAILURE() << text << " raised error " << code;
}

inline std::string mold(const Cell* v) {
  Cell* saved = stack::top;
  Root value(*v);
  Cell* text = actions::mold_value(value);
  std::string s;
  unicode::to_utf8(text, s);
  stack::top = saved;
  return s;
}

inline std::string eval_mold(const char* text) {
  Root r;
  run(text, r);
  return mold(r);
}

// Answers -1 when the text raises nothing and -2 when the error came without its value; the result
// is dropped.
inline int error_of(const char* text) {
  return test::error_code_of([&] {
    Root r;
    eval_into(text, r);
  });
}

}  // namespace vyn::test
