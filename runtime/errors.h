// Raising language errors. Every error is named by its catalogue code
// (category index x 100 + position of the id in its category).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn {

namespace err {
enum Code : uint16_t {
#define VYN_ERROR(code, cat, id, text, kind, tmpl) cat##_##id = code,
#include "runtime/error_catalog.def"
#undef VYN_ERROR
};
enum Category : uint8_t {
  cat_throw, cat_note, cat_syntax, cat_script, cat_math, cat_access, cat_reserved1,
  cat_reserved2, cat_user, cat_internal, category_count
};
}  // namespace err

// Builds the error! value (arguments may be null), reports it to the tracer
// and throws it to the nearest try or barrier frame. Never returns.
[[noreturn]] void fire(uint16_t code, const Cell* arg1 = nullptr, const Cell* arg2 = nullptr,
                       const Cell* arg3 = nullptr);

// The code of the most recent error raised (kept for diagnostics).
extern uint16_t last_fired;

namespace errors {
// Builds the error! value of a code and its arguments, pushed on the argument
// stack. Installed by error! once its prototype exists; until then (and while
// building an error raises another) an error travels as the bare exit code.
extern Cell* (*build_hook)(uint16_t code, const Cell* arg1, const Cell* arg2, const Cell* arg3);
}  // namespace errors

// The same error built and printed instead of thrown.
void fire_print_error(uint16_t code, const Cell* arg1 = nullptr, const Cell* arg2 = nullptr,
                      const Cell* arg3 = nullptr);

}  // namespace vyn
