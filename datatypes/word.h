// The word datatypes: word!, set-word!, lit-word!, get-word!, refinement!.
// Cell: w1 bound context node (0 unbound), w2 symbol id, w3 slot index (-1
// until resolved). In an object context's key block, header bit 13 marks a
// field written since the mark was last cleared.
//
// Cells passed in must be stable (argument stack, root guards): most of these
// routines may allocate.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/word_cell.h"

namespace vyn::word {

Cell* push_symbol(uint32_t sym);
Cell* push(const Cell* w);
Cell* push_typed(const Cell* w, uint8_t type);   // a retyped copy
Cell* get(Cell* w);                       // pushes a copy of the value; script no-value when unset

// Indexed access, for compiled code (index = position in the context's key block).
Cell* get_indexed(Node ctx, int32_t i);   // the key word; valid until the next allocation
Cell* push_indexed(Node ctx, int32_t i, uint8_t type = T_WORD);
Cell* get_in(Node ctx, int32_t i);        // value i of the values block; valid until the next allocation
Cell* push_value_at(Node ctx, int32_t i); // script not-defined while a function context has no values
// The last cell of the argument stack becomes value i (marking an object field changed).
void set_value_at(Node ctx, int32_t i);
// Same, pushing the old value first: the new value ends up just below it.
void replace_value_at(Node ctx, int32_t i);

// Natives' routines on the running frame (first argument the word, second the value).
void set_checked();   // script need-value for an unset value; the value becomes the result
void frame_set();     // sets the word (events fired); the value becomes the result
void frame_get();     // the word's value becomes the result

Cell* get_symbol(const Cell* w);          // the symbol! cell (its string made); valid until the next allocation
Cell* push_text(const Cell* w);           // a string! over the symbol's own string series
// The datatype the lexer gives the word's text scanned alone. The lexer
// installs the scanner; without it the call raises internal not-done.
using LexicalClassFn = uint8_t (*)(const Cell* w);
extern LexicalClassFn lexical_class_fn;
uint8_t lexical_class(const Cell* w);

// Actions. make and to: (result cell, value given, target type) -> result cell.
Cell* make(Cell* proto, Cell* given, int32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
void index_q();  // reads the frame; the result slot gets the slot index + 1 or none
void init();  // registers word!, set-word!, lit-word!, get-word!, refinement!

}  // namespace vyn::word

// The typed variants: the word! routines ending with the datatype's own id.
namespace vyn::set_word {
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
inline void load(const char* text, Cell* out) { word::load_typed(text, T_SET_WORD, out); }
inline Cell* load_in(const char* text, Node block) { return word::load_in(text, block, T_SET_WORD); }
inline Cell* push(const Cell* w) { return word::push_typed(w, T_SET_WORD); }
inline Cell* push_indexed(Node ctx, int32_t i) { return word::push_indexed(ctx, i, T_SET_WORD); }
inline void set() { word::frame_set(); }
inline void get() { word::frame_get(); }
}  // namespace vyn::set_word

namespace vyn::lit_word {
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
inline void load(const char* text, Cell* out) { word::load_typed(text, T_LIT_WORD, out); }
inline Cell* load_in(const char* text, Node block) { return word::load_in(text, block, T_LIT_WORD); }
inline Cell* push(const Cell* w) { return word::push_typed(w, T_LIT_WORD); }
inline Cell* push_indexed(Node ctx, int32_t i) { return word::push_indexed(ctx, i, T_LIT_WORD); }
inline void set() { word::frame_set(); }
inline void get() { word::frame_get(); }
}  // namespace vyn::lit_word

namespace vyn::get_word {
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
inline void load(const char* text, Cell* out) { word::load_typed(text, T_GET_WORD, out); }
inline Cell* load_in(const char* text, Node block) { return word::load_in(text, block, T_GET_WORD); }
inline Cell* push(const Cell* w) { return word::push_typed(w, T_GET_WORD); }
inline Cell* push_indexed(Node ctx, int32_t i) { return word::push_indexed(ctx, i, T_GET_WORD); }
inline void set() { word::frame_set(); }
Cell* get(Cell* w);  // pushes a copy of the word's value
}  // namespace vyn::get_word

namespace vyn::refinement {
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
inline void load_unbound(const char* text, Cell* out) { word::refinement_load_unbound(text, out); }
inline Cell* load_in(const char* text, Node block) { return word::load_in(text, block, T_REFINEMENT); }
inline Cell* push(const Cell* w) { return word::push_typed(w, T_REFINEMENT); }
inline Cell* push_indexed(Node ctx, int32_t i) { return word::push_indexed(ctx, i, T_REFINEMENT); }
inline void set() { word::frame_set(); }
inline void get() { word::frame_get(); }
}  // namespace vyn::refinement
