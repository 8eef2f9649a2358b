/*
 * Looks up fixed field paths by walking from the global word `system` through nested objects, one
 * symbol per step. The symbols are made on the first successful entry to get and reused until init
 * drops them.
 */
#include "runtime/system_fields.h"

#include "runtime/context.h"
#include "runtime/symbol.h"

namespace vyn::system_fields {

namespace {

constexpr uint32_t MAX_DEPTH = 3;

struct PathText {
  const char* names[MAX_DEPTH];
};

// Indexed by Path.
constexpr PathText k_paths[PATH_COUNT] = {
    {{"locale", "months", nullptr}},
    {{"catalog", "errors", nullptr}},
    {{"state", "stack-trace", nullptr}},
    {{"state", "source-files", nullptr}},
    {{"options", "money-digits", nullptr}},
};

uint32_t g_system_sym = 0;
uint32_t g_syms[PATH_COUNT][MAX_DEPTH];
bool g_made = false;

void make_symbols() {
  g_system_sym = symbol::make("system");
  for (uint32_t p = 0; p < PATH_COUNT; p++)
    for (uint32_t i = 0; i < MAX_DEPTH; i++)
      g_syms[p][i] = k_paths[p].names[i] ? symbol::make(k_paths[p].names[i]) : 0;
  g_made = true;
}

}  // namespace

void init() { g_made = false; }

const Cell* object_field(const Cell* object, uint32_t sym) {
  // A zero w1 is refused too, so value_slot is not called without a context.
  if (!object || object->type() != T_OBJECT || !object->w1) return nullptr;
  return context::value_slot(sym, object->w1);
}

const Cell* get(Path path) {
  if (!context::global) return nullptr;
  if (!g_made) make_symbols();
  const Cell* v = context::global_slot(g_system_sym);
  // Stops at the first null value, or at symbol 0, which ends a path shorter than MAX_DEPTH.
  for (uint32_t i = 0; v && i < MAX_DEPTH && g_syms[path][i]; i++) v = object_field(v, g_syms[path][i]);
  return v;
}

}  // namespace vyn::system_fields
