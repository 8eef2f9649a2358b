// Symbols: every word text interned once; case variants alias the first
// spelling. Symbol ids are 1-based positions in the symbol table.
#pragma once
#include <cstdint>
#include <string_view>

#include "datatypes/cell.h"

namespace vyn {
namespace symbol {

extern Node table;   // the global symbol hash table (kind 2 record); its block holds symbol! cells

uint32_t make(const char* text);                     // NUL-terminated UTF-8
uint32_t intern(const char* text, uint32_t len);
uint32_t make_from_string(const Cell* s);
uint32_t make_caseless(const char* text);
Cell* get(uint32_t id);            // the symbol! cell (its string made); valid until the next allocation
Node make_string(uint32_t id);     // node of the symbol's string! series
uint32_t resolve(uint32_t id);     // canonical id
int32_t alias_of(uint32_t id);     // -1 for a canonical spelling
std::string_view text(uint32_t id);  // UTF-8 text; valid until the next allocation
uint32_t count();
void init();

}  // namespace symbol

// Symbols the runtime compares against, made at start-up.
namespace sym {
extern uint32_t self, local, extern_, body_frame, anon_frame, not_found, on_change, on_deep_change;
}  // namespace sym

}  // namespace vyn

namespace vyn::symbol {
void register_type();       // symbol! in the datatype registry
void init_runtime_words();  // the runtime's own symbols and words
}  // namespace vyn::symbol
