// block!: the series of value cells (unit 16), and the storage behind
// paren!, the path types and hash!. Bit 30 of an element's header
// (HDR_NEW_LINE) makes mold start a new line before it.
//
// Cells passed in must not move while the routine runs (argument stack, root
// guards). A Cell* into a block's buffer is only valid until the next
// allocation: the buffer moves whenever anything allocates.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn {
struct SeriesBuffer;
}
namespace vyn::context {
class WordBinder;
}

namespace vyn::block {

// Cell-level helpers (pointers valid until the next allocation).
int32_t rs_length(const Cell* blk);     // head to tail, negative when the head lies past the tail
Cell* rs_head(Cell* blk);               // a head past the tail is first set to the tail
Cell* rs_tail(const Cell* blk);
bool rs_tail_q(const Cell* blk);
Cell* rs_abs_at(const Cell* blk, int32_t index);  // no bounds check
bool rs_next(Cell* blk);                // answers whether the head is now at the tail
void rs_clear(Cell* blk);               // tail = head
void rs_clear_from(Cell* blk, int32_t index);
void rs_remove_last(Cell* blk);

// Appending and inserting copies of cells. append_* leave a hash! index as
// it was; insert_cell keeps it in step.
Cell* append_cell(Cell* blk, const Cell* value);  // the new cell
// One unset! cell reserved at the tail (the block grows); valid until the
// next allocation.
Cell* alloc_tail(Cell* blk);
void append_block(Cell* blk, Cell* other);
// Copies of `count` cells of src from the absolute index `from` (in range).
void append_part(Cell* blk, const Cell* src, int32_t from, int32_t count);
// Room for `count` more cells past the tail, grown as appending grows a
// block; the buffer, which may have moved. For writers that fill the tail
// themselves.
SeriesBuffer* reserve_tail(Cell* blk, int32_t count);
void insert_cell(Cell* blk, const Cell* value, bool advance, bool at_start);
void insert_block(Cell* blk, Cell* other);
// Frame helpers for compiled code.
void append_frame_value();  // value at the frame base appended to the block just below it
void append_frame_arg();    // the frame's second cell appended to the block at its base
void insert_frame_value();  // value at the frame base inserted at the head of the block below it

// Lookups. rs_select and find_word answer a cell inside the block (valid
// until the next allocation) or a shared none cell, which must not be written.
Cell* rs_select(Cell* blk, Cell* key);
bool rs_remove_value(Cell* blk, Cell* key, bool from_start);
Cell* find_word(Cell* blk, Cell* word, bool case_);

// Makers. A capacity below 1 counts as 1.
Cell* make_at(Cell* c, int32_t capacity);
Cell* make_at_filled(Cell* c, int32_t count, bool fixed);  // count unset cells
Cell* make_in(Cell* parent, int32_t capacity);   // parent null: the runtime's scratch cell
Cell* make_in_filled(Cell* parent, int32_t count);
Cell* push(const Cell* blk);
Cell* push_only(int32_t capacity);
// A new block (pushed) with copies of the cells from the head; with deep,
// nested block! cells (and with all_kinds paren! and path cells too) are
// cloned in turn.
Cell* clone(Cell* blk, bool deep, bool all_kinds);
// clone(blk, true, true) with the copy's words bound to ctx as
// context::bind(copy, ctx, false) binds them, in one pass.
Cell* clone_bound(Cell* blk, Node ctx);
// The same with ctx's binder given (ctx being the node the binder reads).
Cell* clone_bound(Cell* blk, const Node& ctx, const context::WordBinder& binder);
// Binds the words of a block, and of every block inside it, in place with
// the binder: for a block that clone_bound would copy when nothing else can
// hold it or anything in it (no hash!, no block twice, no cycle).
void bind_own(Cell* blk, const context::WordBinder& binder);
// Replaces each cell of blk from index `start` to `end` (exclusive), `step`
// apart, whose datatype is `types` (a datatype! or typeset!) and which is a
// copyable value, by its copy (deep with the same types when deep is set).
void copy_nested(Cell* blk, int32_t start, int32_t end, int32_t step, bool deep, Cell* types);

// Mold of the cells from the head (no brackets) and the raw comparison of
// two blocks (-1, 0, 1).
int32_t mold_each(Cell* blk, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
                  int32_t indent);
int32_t compare_each(Cell* a, Cell* b, int32_t op);

// Actions (registry.h signatures). make, to and take push their result.
Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* to(Cell* proto, Cell* given, int32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt);
int32_t compare(Cell* a, Cell* b, int32_t op);
Cell* insert(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool append);
Cell* change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup);
Cell* put(Cell* series, Cell* key, Cell* value, bool case_);
Cell* take(Cell* series, Cell* part, bool deep, bool last);
Cell* swap(Cell* a, Cell* b);
Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with);
Cell* copy(Cell* value, Cell* target, Cell* part, bool deep, Cell* types);

// The string->values loader behind `to block! "text"`; the lexer installs
// it (it pushes the loaded block). While null, that conversion raises
// internal not-done.
extern Cell* (*load_text_hook)(Cell* text);

void init();  // registers block!

}  // namespace vyn::block
