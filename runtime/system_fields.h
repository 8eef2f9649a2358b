// Reading fields of the `system` object from C++.
//
// The boot library builds `system` in Vyn; the runtime reads a few of its
// fields where the language's behaviour depends on them (the month names,
// the error catalogue, the stack-trace depth). Until the object exists, or
// when a script has replaced a sub-object with something else, a lookup
// answers null and the caller keeps its built-in default.
//
// A path is a list of field names from `system` down; each step looks the
// name up (ignoring case) in the object reached so far. The answer is the
// field's value cell, valid until the next allocation.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "runtime/cell.h"

namespace vyn::system_fields {

// Field paths read by the runtime, by number so that their symbols are made
// once.
enum Path : uint8_t {
  LOCALE_MONTHS,      // system/locale/months
  CATALOG_ERRORS,     // system/catalog/errors
  STATE_STACK_TRACE,  // system/state/stack-trace
  STATE_SOURCE_FILES, // system/state/source-files
  OPTIONS_MONEY_DIGITS, // system/options/money-digits
  PATH_COUNT
};

// Forgets the symbols made for the paths (the runtime starts afresh).
void init();
const Cell* get(Path path);
// A field of an object! value (case ignored), or null when the value is not
// an object or has no such field. Valid until the next allocation.
const Cell* object_field(const Cell* object, uint32_t sym);

}  // namespace vyn::system_fields
