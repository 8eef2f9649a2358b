// Placeholder definitions; the module is being written.
#include "datatypes/symbol.h"

#include "datatypes/errors.h"
#include "runtime/system.h"

using namespace vyn;

// Every operation that hands back a value raises internal_not_done through fire, whatever its
// arguments. None has a return statement, so fire must not come back: running off the end of a
// non-void function is undefined.
uint32_t vyn::symbol::make(const char* text) { fire(vyn::err::internal_not_done); }
uint32_t vyn::symbol::intern(const char* text, uint32_t len) { fire(vyn::err::internal_not_done); }
uint32_t vyn::symbol::make_from_string(const Cell* s) { fire(vyn::err::internal_not_done); }
uint32_t vyn::symbol::make_caseless(const char* text) { fire(vyn::err::internal_not_done); }
Cell* vyn::symbol::get(uint32_t id) { fire(vyn::err::internal_not_done); }
Node vyn::symbol::make_string(uint32_t id) { fire(vyn::err::internal_not_done); }
uint32_t vyn::symbol::resolve(uint32_t id) { fire(vyn::err::internal_not_done); }
int32_t vyn::symbol::alias_of(uint32_t id) { fire(vyn::err::internal_not_done); }
std::string_view vyn::symbol::text(uint32_t id) { fire(vyn::err::internal_not_done); }
uint32_t vyn::symbol::count() { fire(vyn::err::internal_not_done); }
// The three start-up hooks are empty, so calling them returns normally and leaves table and the
// sym ids at zero.
void vyn::symbol::init() {}
void vyn::symbol::register_type() {}
void vyn::symbol::init_runtime_words() {}
namespace vyn::sym {
// Static storage zeroes these, and ids are 1-based, so 0 matches no symbol's id.
uint32_t self, local, extern_, body_frame, anon_frame, not_found, on_change, on_deep_change;
}
Node vyn::symbol::table = 0;
