// Placeholder definitions; the module is being written.
#include "datatypes/word.h"

#include "datatypes/errors.h"
#include "runtime/system.h"

using namespace vyn;

bool vyn::word::words_ready() { return false; }
void vyn::word::load(const char* text, Cell* out) {}
void vyn::word::load_typed(const char* text, uint8_t type, Cell* out) { fire(vyn::err::internal_not_done); }
Cell* vyn::word::make_at(uint32_t sym, Cell* c) { fire(vyn::err::internal_not_done); }
Cell* vyn::word::make_in(uint32_t sym, Node block) { fire(vyn::err::internal_not_done); }
Cell* vyn::word::push_symbol(uint32_t sym) { fire(vyn::err::internal_not_done); }
Cell* vyn::word::push(const Cell* w) { fire(vyn::err::internal_not_done); }
Cell* vyn::word::get(Cell* w) { fire(vyn::err::internal_not_done); }
void vyn::word::refinement_load_unbound(const char* text, Cell* out) { fire(vyn::err::internal_not_done); }
int32_t vyn::word::form(Cell* value, Cell* buffer, Cell* arg, int32_t part) { fire(vyn::err::internal_not_done); }
int32_t vyn::word::compare(Cell* a, Cell* b, int32_t op) { fire(vyn::err::internal_not_done); }
void vyn::word::init() {}
