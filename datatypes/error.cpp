// error! values, the catalogue lookups behind them, and fire(), the one
// routine through which every language error is raised.
#include "datatypes/error.h"
#include "datatypes/function.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "datatypes/block.h"
#include "datatypes/eval_hooks.h"
#include "runtime/context.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "datatypes/dispatch.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/system.h"
#include "runtime/system_fields.h"
#include "runtime/unicode.h"

namespace vyn {

namespace {

// ---------------------------------------------------------------------------
// The catalogue table

enum TemplateKind : uint8_t { K_STR, K_BLOCK, K_WORD };

struct Entry {
  uint16_t code;
  uint8_t category;
  const char* id;
  TemplateKind kind;
  const char* text;
};

constexpr Entry k_entries[] = {
#define VYN_ERROR(code, cat, ident, text, kind, tmpl) {code, err::cat_##cat, text, K_##kind, tmpl},
#include "runtime/error_catalog.def"
#undef VYN_ERROR
};
constexpr uint32_t k_entry_count = sizeof k_entries / sizeof k_entries[0];

struct Category {
  const char* word;
  const char* title;
};

constexpr Category k_categories[] = {
#define VYN_ERROR_CATEGORY(index, word, title) {word, title},
#include "runtime/error_categories.def"
#undef VYN_ERROR_CATEGORY
};
static_assert(sizeof k_categories / sizeof k_categories[0] == err::category_count);

constexpr const char* k_field_names[error::FIELD_COUNT] = {
    "code", "type", "id", "arg1", "arg2", "arg3", "near", "where", "stack", "files"};

// Index of the first entry of each category and the number of its ids; the
// table is sorted by code, so a category's ids are consecutive.
struct CategoryRange {
  uint32_t first[err::category_count];
  uint32_t count[err::category_count];
  constexpr CategoryRange() : first{}, count{} {
    for (uint32_t c = 0; c < err::category_count; c++) {
      first[c] = k_entry_count;
      count[c] = 0;
    }
    for (uint32_t i = 0; i < k_entry_count; i++) {
      uint32_t c = k_entries[i].category;
      if (count[c] == 0) first[c] = i;
      count[c]++;
    }
  }
};
constexpr CategoryRange k_ranges{};

const Entry* entry_at(uint32_t category, uint32_t position) {
  if (category >= err::category_count || position >= k_ranges.count[category]) return nullptr;
  return &k_entries[k_ranges.first[category] + position];
}

const Entry* entry_of(uint32_t code) { return entry_at(code / 100, code % 100); }

// Symbols of the catalogue's words, made once (init() fills them; a lookup
// before that makes the missing one).
uint32_t g_category_sym[err::category_count];
uint32_t g_entry_sym[k_entry_count];
uint32_t g_field_sym[error::FIELD_COUNT];
uint32_t g_code_sym = 0;  // the category objects' own fields
uint32_t g_type_sym = 0;

uint32_t cached(uint32_t& slot, const char* text) {
  if (!slot) slot = symbol::make(text);
  return slot;
}
uint32_t category_sym(uint32_t c) { return cached(g_category_sym[c], k_categories[c].word); }
uint32_t entry_sym(uint32_t i) { return cached(g_entry_sym[i], k_entries[i].id); }
uint32_t field_sym(uint32_t f) { return cached(g_field_sym[f], k_field_names[f]); }

inline bool same_symbol(uint32_t a, uint32_t b) { return symbol::resolve(a) == symbol::resolve(b); }

inline bool is_word_value(const Cell* v) { return v->type() >= T_WORD && v->type() <= T_REFINEMENT; }

// The category named by a word, or -1.
int32_t category_named(uint32_t sym) {
  for (uint32_t c = 0; c < err::category_count; c++)
    if (same_symbol(sym, category_sym(c))) return static_cast<int32_t>(c);
  return -1;
}

// The position of the id named by a word among its category's ids, or -1.
int32_t id_named(uint32_t category, uint32_t sym) {
  for (uint32_t p = 0; p < k_ranges.count[category]; p++)
    if (same_symbol(sym, entry_sym(k_ranges.first[category] + p))) return static_cast<int32_t>(p);
  return -1;
}

// ---------------------------------------------------------------------------
// The prototype (system/standard/error) and new error values

Node g_proto = 0;  // context node of the prototype
const Cell unset_value{T_UNSET, 0, 0, 0};

Cell* values_of(Node ctx) { return memory::cells(context::cell_of(ctx)->w2); }

// near: the code the interpreter is evaluating.
void set_near(Cell* error) {
  if (error::current_code_hook) {
    if (const Cell* near = error::current_code_hook()) *error::field(error, error::F_NEAR) = *near;
  }
}

// A shallow copy of the prototype, typed error!, written into `out` (stable).
void new_error(Cell* out) {
  Root e(memory::cells(g_proto)[1]);  // the prototype's object cell
  context::clone(e, CTX_OBJECT);      // e->w1 is now the copy's context
  for (uint32_t i = 0; i < error::FIELD_COUNT; i++) {
    Cell* slot = memory::alloc_tail_cell(context::cell_of(e->w1)->w2);
    *slot = values_of(g_proto)[i];
  }
  e->header = T_ERROR;
  e->w2 = error::CLASS_ID;
  e->w3 = 0;
  memory::cells(e->w1)[1] = e.cell;  // the context knows its error
  *out = e.cell;
  set_near(out);
}

void set_word_field(Cell* error, error::Field f, uint32_t sym) {
  Root w;
  word::make_at(sym, w);
  *error::field(error, f) = w.cell;
}

// Fills code, type and id from a catalogue entry.
void set_identity(Cell* error, const Entry* e) {
  make_integer(error::field(error, error::F_CODE), e->code);
  set_word_field(error, error::F_TYPE, category_sym(e->category));
  set_word_field(error, error::F_ID, entry_sym(static_cast<uint32_t>(e - k_entries)));
}

// The catalogue object (system/catalog/errors), or null before it exists.
const Cell* catalog_object() {
  const Cell* errors = system_fields::get(system_fields::CATALOG_ERRORS);
  return errors && errors->is(T_OBJECT) ? errors : nullptr;
}

// The symbols of category `cat` and of its id at `pos`, read from the
// catalogue object's words (the id words follow `code` and `type`); false
// when the catalogue has no such category or id.
bool catalog_words(const Cell* catalog, int32_t cat, int32_t pos, uint32_t* cat_sym, uint32_t* id_sym) {
  Node errors = catalog->w1;
  if (cat < 0 || pos < 0 || static_cast<uint32_t>(cat) >= context::word_count(errors)) return false;
  *cat_sym = context::word_cell_at(errors, cat)->w2;
  const Cell* c = system_fields::object_field(catalog, *cat_sym);
  if (!c || !c->is(T_OBJECT)) return false;
  if (static_cast<uint32_t>(pos) + 2 >= context::word_count(c->w1)) return false;
  *id_sym = context::word_cell_at(c->w1, pos + 2)->w2;
  return true;
}

// The position of a word among the catalogue's categories, or of an id
// among a category's ids; -1 when absent.
int32_t catalog_category_named(const Cell* catalog, uint32_t sym) {
  Node errors = catalog->w1;
  for (uint32_t i = 0, n = context::word_count(errors); i < n; i++)
    if (same_symbol(context::word_cell_at(errors, static_cast<int32_t>(i))->w2, sym)) return static_cast<int32_t>(i);
  return -1;
}

int32_t catalog_id_named(const Cell* catalog, int32_t cat, uint32_t sym) {
  uint32_t cat_sym = context::word_cell_at(catalog->w1, cat)->w2;
  const Cell* c = system_fields::object_field(catalog, cat_sym);
  if (!c || !c->is(T_OBJECT)) return -1;
  for (uint32_t i = 2, n = context::word_count(c->w1); i < n; i++)
    if (same_symbol(context::word_cell_at(c->w1, static_cast<int32_t>(i))->w2, sym)) return static_cast<int32_t>(i - 2);
  return -1;
}

// Category and id positions of two words: from the catalogue object when it
// exists, else from the built-in table.
int32_t category_position(uint32_t sym) {
  const Cell* catalog = catalog_object();
  return catalog ? catalog_category_named(catalog, sym) : category_named(sym);
}

int32_t id_position(int32_t cat, uint32_t sym) {
  const Cell* catalog = catalog_object();
  return catalog ? catalog_id_named(catalog, cat, sym) : id_named(static_cast<uint32_t>(cat), sym);
}

void fire_spec_field(uint32_t f) {
  Root w;
  word::make_at(field_sym(f), w);
  fire(err::script_invalid_spec_field, w);
}

// make error! from a block of set-words: the block runs in the new error's
// own context, so it can set any field; type and id must then name an entry
// of the catalogue. `out` must be stable. With an exit pending (a return or
// break in the block) nothing more is done.
void make_from_fields(Cell* spec, Cell* out) {
  new_error(out);
  context::bind(spec, out->w1, true);
  Cell* mark = stack::top;
  eval_hooks::eval_block(spec, false);
  if (exit_pending()) return;
  stack::top = mark;
  Cell* type = error::field(out, error::F_TYPE);
  int32_t cat = type->is(T_WORD) ? category_position(type->w2) : -1;
  if (cat < 0) fire_spec_field(error::F_TYPE);
  Cell* id = error::field(out, error::F_ID);
  int32_t pos = id->is(T_WORD) ? id_position(cat, id->w2) : -1;
  if (pos < 0) fire_spec_field(error::F_ID);
  make_integer(error::field(out, error::F_CODE), cat * 100 + pos);
  set_near(out);
}

// ---------------------------------------------------------------------------
// Text helpers

inline int32_t text_length(Cell* buffer) { return string::rs_abs_length(buffer); }
inline void append(Cell* buffer, const char* text) { string::append_cstring(buffer, text); }

void append_view(Cell* buffer, std::string_view text) {
  std::string s(text);
  string::append_cstring(buffer, s.c_str());
}

// Forms or molds (flat) a value into the buffer, cut at `limit` characters.
// A limited value is written with a /part budget, so that the walk stops
// once the budget is spent: an error about a huge or deeply nested value
// must print without walking all of it. Should the walk raise all the same
// (a chain of paths writes nothing before its innermost element, so it can
// still reach the cycle stack's limit), what was written stays and the
// error is dropped: an error that cannot be printed whole is printed in
// part, where raising again would recurse through the uncaught-error
// printer. A datatype without the slot yet writes its name instead.
void write_value(Cell* buffer, const Cell* value, bool mold, bool only, int32_t limit) {
  Root v(*value);
  Root part;
  make_integer(part, limit);
  Cell* arg = limit == actions::NO_LIMIT ? nullptr : part.get();
  int32_t start = text_length(buffer);
  uint8_t t = v->type();
  if (!datatype::slot(t, mold ? A_MOLD : A_FORM)) {
    append(buffer, datatype::name_of(t));
  } else {
    Cell* top = stack::top;
    Cell* arguments = stack::arguments;
    stack::Frame* ftop = stack::ftop;
    const Cell body{T_WORD, 0, sym::body_frame, 0xFFFFFFFFu};
    stack::open_try_frame(&body);
    uint32_t c = stack::catch_exits(exits::CATCH_ERRORS, [&] {
      if (mold) actions::mold(v, buffer, only, false, true, arg, limit, 0);
      else actions::form(v, buffer, arg, limit);
    });
    if (c == exits::ERROR) system.thrown = 0;
    stack::top = top;
    stack::arguments = arguments;
    stack::ftop = ftop;
  }
  if (text_length(buffer) - start > limit) string::rs_truncate(buffer->node(), start + limit);
}

// A message argument: formed for syntax errors, molded flat otherwise.
void write_argument(Cell* buffer, const Cell* value, bool syntax) {
  write_value(buffer, value, !syntax, false, 80);
}

// The field of an error named by a symbol, or null.
int32_t field_named(uint32_t sym) {
  for (uint32_t f = 0; f < error::FIELD_COUNT; f++)
    if (same_symbol(sym, field_sym(f))) return static_cast<int32_t>(f);
  return -1;
}

void write_field_by_name(Cell* buffer, Cell* error, uint32_t sym, bool syntax) {
  int32_t f = field_named(sym);
  Root v;
  if (f < 0) make_none(v); else v.cell = *error::field(error, static_cast<error::Field>(f));
  write_argument(buffer, v, syntax);
}

// A template of the C++ catalogue: pieces separated by line feeds; ":argN"
// and "argN" name fields of the error.
void render_template(Cell* buffer, Cell* error, const char* text, bool syntax) {
  std::string_view rest(text);
  bool first = true;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view piece = rest.substr(0, nl);
    if (!first) append(buffer, " ");
    first = false;
    std::string_view name = piece.substr(!piece.empty() && piece[0] == ':' ? 1 : 0);
    if (name.size() == 4 && name.substr(0, 3) == "arg" && name[3] >= '1' && name[3] <= '3') {
      Root v(*error::field(error, static_cast<error::Field>(error::F_ARG1 + (name[3] - '1'))));
      write_argument(buffer, v, syntax);
    } else {
      append_view(buffer, piece);
    }
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
}

// A message held as a block! value: strings appended, words and get-words
// replaced by the error's field of that name, other values skipped.
void render_block(Cell* buffer, Cell* error, const Cell* block, bool syntax) {
  Root blk(*block);
  for (int32_t i = blk->head();; i++) {
    SeriesBuffer* b = memory::buffer(blk->node());
    int32_t len = static_cast<int32_t>(b->length());
    if (i >= len) break;
    Root v(b->cells()[i]);
    if (v->is(T_STRING))
      write_value(buffer, v, false, false, actions::NO_LIMIT);
    else if (v->is(T_WORD) || v->is(T_GET_WORD))
      write_field_by_name(buffer, error, v->w2, syntax);
    if (i + 1 < static_cast<int32_t>(memory::buffer(blk->node())->length())) append(buffer, " ");
  }
}

// An error naming nothing in the catalogue reads as internal invalid-error
// with the offending field as its argument.
void fall_back(Cell* error, error::Field culprit) {
  *error::field(error, error::F_ARG1) = *error::field(error, culprit);
  set_word_field(error, error::F_TYPE, category_sym(err::cat_internal));
  set_word_field(error, error::F_ID, entry_sym(static_cast<uint32_t>(entry_of(err::internal_invalid_error) - k_entries)));
}

void write_indent(Cell* buffer, int32_t level) {
  for (int32_t i = 0; i < level; i++) append(buffer, "    ");
}

struct CycleGuard {
  uint32_t n;
  explicit CycleGuard(uint32_t count) : n(count) {}
  ~CycleGuard() { cycle_stack::leave_n(n); }
};

// The title and message from system/catalog/errors: the category object is
// the catalogue's field named by `type`, the template its field named by
// `id`. False when there is no catalogue object yet (the built-in table
// speaks instead).
bool form_message_from_catalog(Cell* buffer, Cell* e) {
  const Cell* errors = system_fields::get(system_fields::CATALOG_ERRORS);
  if (!errors || !errors->is(T_OBJECT)) return false;
  Root catalog(*errors), category, message;
  // Two rounds at most: a failed lookup turns the error into internal
  // invalid-error, which the second round finds (or prints bare).
  for (int round = 0; round < 2; round++) {
    bool last = round == 1;
    Cell* type = error::field(e, error::F_TYPE);
    const Cell* c = is_word_value(type) ? system_fields::object_field(catalog, type->w2) : nullptr;
    if (!c || !c->is(T_OBJECT)) {
      if (!last) { fall_back(e, error::F_TYPE); continue; }
      append(buffer, "Internal Error: ");
      break;
    }
    category.cell = *c;
    Cell* id = error::field(e, error::F_ID);
    const Cell* m = is_word_value(id) ? system_fields::object_field(category, id->w2) : nullptr;
    if (!m && !last) {
      fall_back(e, error::F_ID);
      continue;
    }
    if (m) message.cell = *m; else make_none(message);
    // A word stands for the error's field of that name.
    if (is_word_value(message)) {
      int32_t f = field_named(message->w2);
      if (f >= 0) message.cell = *error::field(e, static_cast<error::Field>(f)); else make_none(message);
    }
    const Cell* t = system_fields::object_field(category, cached(g_type_sym, "type"));
    Root title;
    if (t) title.cell = *t; else make_none(title);
    write_value(buffer, title, false, false, actions::NO_LIMIT);
    append(buffer, ": ");
    bool syntax = same_symbol(error::field(e, error::F_TYPE)->w2, category_sym(err::cat_syntax));
    if (message->is(T_STRING)) write_value(buffer, message, false, false, actions::NO_LIMIT);
    else if (message->is(T_BLOCK)) render_block(buffer, e, message, syntax);
    else fall_back(e, error::F_TYPE);  // nothing to print as the message
    break;
  }
  return true;
}

// The "*** Stack: " line, while system/state/stack-trace is a positive integer.
void form_stack_line(Cell* buffer, Cell* e) {
  const Cell* trace = system_fields::get(system_fields::STATE_STACK_TRACE);
  if (!trace || !trace->is(T_INTEGER) || trace->i2() <= 0) return;
  int32_t level = trace->i2();
  Root stack_field(*error::field(e, error::F_STACK));
  // A line that would name no call (an error raised at the top level, or
  // caught after its calls returned) is left out.
  int32_t start = text_length(buffer);
  append(buffer, "\n*** Stack: ");
  int32_t names = text_length(buffer);
  if (stack_field->is(T_INTEGER)) {
    stack::form_calls(level, stack_field, buffer, actions::NO_LIMIT);
  } else if (stack_field->is(T_BLOCK)) {
    write_value(buffer, stack_field, false, false, actions::NO_LIMIT);
  }
  if (text_length(buffer) == names) string::rs_truncate(buffer->node(), start);
}

// The title and message from the built-in table, while there is no
// catalogue object.
void form_message_builtin(Cell* buffer, Cell* e) {

  int32_t cat = -1;
  Cell* type = error::field(e, error::F_TYPE);
  if (is_word_value(type)) cat = category_named(type->w2);
  if (cat < 0) {
    fall_back(e, error::F_TYPE);
    cat = err::cat_internal;
  }
  // The message: the category's field named by id (its own code and type
  // fields included), else the fallback.
  const Entry* entry = nullptr;
  bool id_is_code = false, id_is_type = false;
  Cell* id = error::field(e, error::F_ID);
  if (is_word_value(id)) {
    uint32_t id_sym = id->w2;
    int32_t pos = id_named(static_cast<uint32_t>(cat), id_sym);
    if (pos >= 0) entry = entry_at(static_cast<uint32_t>(cat), static_cast<uint32_t>(pos));
    else if (same_symbol(id_sym, cached(g_code_sym, "code"))) id_is_code = true;
    else if (same_symbol(id_sym, cached(g_type_sym, "type"))) id_is_type = true;
  }
  if (!entry && !id_is_code && !id_is_type) {
    fall_back(e, error::F_ID);
    cat = err::cat_internal;
    entry = entry_of(err::internal_invalid_error);
  }

  append(buffer, k_categories[cat].title);
  append(buffer, ": ");
  bool syntax = cat == err::cat_syntax;
  if (id_is_type) {
    append(buffer, k_categories[cat].title);
  } else if (id_is_code) {
    fall_back(e, error::F_TYPE);
  } else if (entry->kind == K_STR) {
    append(buffer, entry->text);
  } else if (entry->kind == K_BLOCK) {
    render_template(buffer, e, entry->text, syntax);
  } else {
    int32_t f = field_named(symbol::make(entry->text));
    Root message;
    if (f >= 0) message.cell = *error::field(e, static_cast<error::Field>(f)); else make_none(message);
    if (message->is(T_STRING)) write_value(buffer, message, false, false, actions::NO_LIMIT);
    else if (message->is(T_BLOCK)) render_block(buffer, e, message, syntax);
    else fall_back(e, error::F_TYPE);
  }

}

}  // namespace

namespace {

// Builds the error value fire() throws, reporting it to the tracer first.
Cell* build_fired(uint16_t code, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
  Cell* e = error::create(code, arg1, arg2, arg3);
  if (error::trace_hook) {
    uint32_t saved = system.thrown;
    system.thrown = 0;
    error::trace_hook(e);
    system.thrown = saved;
  }
  return e;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace error {

void (*trace_hook)(Cell* error) = nullptr;
const Cell* (*current_code_hook)() = nullptr;

bool ready() { return g_proto != 0; }

void set_prototype(Node ctx) {
  if (context::word_count(ctx) != FIELD_COUNT) return;
  for (uint32_t f = 0; f < FIELD_COUNT; f++)
    if (!same_symbol(context::word_cell_at(ctx, static_cast<int32_t>(f))->w2, field_sym(f))) return;
  g_proto = ctx;
}

Cell* field(const Cell* error, Field f) { return values_of(error->w1) + f; }

Cell* create(uint16_t code, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
  Root a1, a2, a3;
  if (arg1) a1.cell = *arg1;
  if (arg2) a2.cell = *arg2;
  if (arg3) a3.cell = *arg3;
  Cell* out = make_none(stack::push_cell());
  new_error(out);
  const Entry* e = entry_of(code);
  if (!e) {
    make_integer(a1, code);
    arg1 = a1;
    arg2 = arg3 = nullptr;
    e = entry_of(err::internal_invalid_error);
  }
  set_identity(out, e);
  if (arg1) *field(out, F_ARG1) = a1.cell;
  if (arg2) *field(out, F_ARG2) = a2.cell;
  if (arg3) *field(out, F_ARG3) = a3.cell;
  return out;
}

void make(const Cell* given_in, Cell* out) {
  Root given(*given_in);
  switch (given->type()) {
    case T_INTEGER: {
      int32_t code = given->i2();
      if (code < 0) fire(err::script_out_of_range, given);
      if (const Cell* catalog = catalog_object()) {
        uint32_t cat_sym, id_sym;
        if (!catalog_words(catalog, code / 100, code % 100, &cat_sym, &id_sym))
          fire(err::script_out_of_range, given);
        new_error(out);
        make_integer(field(out, F_CODE), code);
        set_word_field(out, F_TYPE, cat_sym);
        set_word_field(out, F_ID, id_sym);
        return;
      }
      const Entry* e = entry_at(static_cast<uint32_t>(code) / 100, static_cast<uint32_t>(code) % 100);
      if (!e) fire(err::script_out_of_range, given);
      new_error(out);
      set_identity(out, e);
      return;
    }
    case T_BLOCK: {
      SeriesBuffer* b = memory::buffer(given->node());
      int32_t len = static_cast<int32_t>(b->length()) - given->head();
      if (len <= 0) fire(err::internal_invalid_error);
      Root first(b->cells()[given->head()]);
      if (first->is(T_SET_WORD)) {
        make_from_fields(given, out);
        return;
      }
      if (!first->is(T_WORD)) fire(err::internal_invalid_error);
      int32_t cat = category_position(first->w2);
      if (cat < 0) fire_spec_field(F_TYPE);
      if (len < 2) fire_spec_field(F_ID);
      Root second(memory::buffer(given->node())->cells()[given->head() + 1]);
      if (!second->is(T_WORD)) fire(err::script_invalid_arg, second);
      int32_t pos = id_position(cat, second->w2);
      if (pos < 0) fire_spec_field(F_ID);
      new_error(out);
      make_integer(field(out, F_CODE), cat * 100 + pos);
      *field(out, F_TYPE) = first.cell;
      *field(out, F_ID) = second.cell;
      return;
    }
    case T_STRING: {
      *out = *create(err::user_message, given, nullptr, nullptr);
      stack::pop(1);
      return;
    }
    default:
      fire_bad_make_arg(T_ERROR, given);
  }
}

Cell* make_action(Cell* proto, Cell* given, int32_t type) {
  Cell* out = make_none(stack::push_cell());
  make(given, out);
  // The frame's result slot now belongs to the exit's target: leave it alone.
  if (exit_pending()) return stack::arguments;
  return out;
}

void set_where(Cell* error, const Cell* where) {
  Cell* w = field(error, F_WHERE);
  if (w->is(T_NONE)) *w = *where;
}

uint16_t code_of(const Cell* error) {
  Cell* c = field(error, F_CODE);
  return c->is(T_INTEGER) ? static_cast<uint16_t>(c->i2()) : static_cast<uint16_t>(err::internal_invalid_error);
}

uint32_t get_type(const Cell* error) {
  Cell* w = field(error, F_TYPE);
  return is_word_value(w) ? w->w2 : 0;
}

uint32_t get_id(const Cell* error) {
  Cell* w = field(error, F_ID);
  return is_word_value(w) ? w->w2 : 0;
}

void argument_word(int32_t n, Cell* out) {
  Root call;
  stack::get_call(call);
  Node ctx = call->w1;
  // A function context outside its call has no values to look in.
  if (ctx && context::cell_of(ctx)->w2 != 0) {
    int32_t index = context::find_word(ctx, call->w2, true);
    if (index >= 0) {
      Root key(*context::word_cell_at(ctx, index));
      Root fn(*context::get_checked(key, ctx));
      uint8_t t = fn->type();
      if (t == T_FUNCTION || t == T_ACTION || t == T_NATIVE || t == T_OP || t == T_ROUTINE) {
        SeriesBuffer* b = memory::buffer(function::arguments_of(fn));
        int32_t seen = 0;
        for (Cell* c = b->cells(); c < b->cell_tail(); c++) {
          uint8_t ct = c->type();
          if (ct == T_WORD || ct == T_LIT_WORD || ct == T_GET_WORD || ct == T_REFINEMENT) {
            if (seen++ == n) {
              *out = *c;
              return;
            }
          }
        }
      }
    }
  }
  word::make_at(sym::anon_frame, out);
}

void capture_stack(Cell* error_in) {
  if (!error_in->is(T_ERROR)) return;
  Root e(*error_in);
  Cell* s = field(e, F_STACK);
  if (!s->is(T_INTEGER)) return;
  int32_t position = s->i2();
  int32_t depth = 1;
  const Cell* trace = system_fields::get(system_fields::STATE_STACK_TRACE);
  if (trace && trace->is(T_INTEGER) && trace->i2() > 0) depth = trace->i2();
  Root blk;
  make_series_cell(blk, T_BLOCK, memory::make_cells(20));
  // Frames above the top are gone (an error caught before it was given its
  // stack): only the calls still on the stack can be named.
  stack::Frame* limit = stack::frames + position;
  if (limit > stack::ftop) limit = stack::ftop;
  stack::collect_function_calls(depth, blk, limit);
  *field(e, F_STACK) = blk.cell;
  const Cell* files = system_fields::get(system_fields::STATE_SOURCE_FILES);
  if (files && files->is(T_BLOCK) && block::rs_length(const_cast<Cell*>(files)) > 0) {
    Root from(*files), copy;
    block::copy(from, copy, nullptr, false, nullptr);
    *field(e, F_FILES) = copy.cell;
  }
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  Root e(*value);
  int32_t start = text_length(buffer);
  append(buffer, "*** ");
  if (!form_message_from_catalog(buffer, e)) form_message_builtin(buffer, e);
  append(buffer, "\n*** Where: ");
  Root where(*field(e, F_WHERE));
  if (where->is(T_WORD) || where->is(T_STRING)) write_value(buffer, where, false, false, actions::NO_LIMIT);
  else append(buffer, "???");

  append(buffer, "\n*** Near : ");
  Root near(*field(e, F_NEAR));
  write_value(buffer, near, true, true, 40);

  form_stack_line(buffer, e);
  Root files(*field(e, F_FILES));
  if (files->is(T_BLOCK)) {
    append(buffer, "\n*** Files: ");
    write_value(buffer, files, true, true, 40);
  }
  return part - (text_length(buffer) - start);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  Root e(*value);
  int32_t start = text_length(buffer);
  if (cycle_stack::emit_marker(e, buffer, &part, true)) return part;
  if (!only) append(buffer, "make error! [");
  bool indented = !flat && !only;
  if (indented) append(buffer, "\n");
  cycle_stack::enter(e->w1);
  {
    CycleGuard guard(1);
    int32_t level = indent + 1;
    for (uint32_t f = 0; f < FIELD_COUNT; f++) {
      int32_t budget = part - (text_length(buffer) - start);
      if (budget <= 0) break;
      if (indented) write_indent(buffer, level);
      append(buffer, k_field_names[f]);
      append(buffer, ": ");
      Root v(*field(e, static_cast<Field>(f)));
      if (v->type() == T_EMPTY) make_unset(v);
      if (v->is(T_WORD)) append(buffer, "'");
      if (datatype::slot(v->type(), A_MOLD))
        actions::mold(v, buffer, false, all, flat, arg, budget, level);
      else
        append(buffer, datatype::name_of(v->type()));
      if (indented || f + 1 < FIELD_COUNT) append(buffer, flat ? " " : "\n");
    }
  }
  if (indent > 0) write_indent(buffer, indent);
  if (!only) append(buffer, "]");
  return part - (text_length(buffer) - start);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_ERROR)) return -2;
  if (a->w1 == b->w1) return 0;
  if (op == C_SAME) return -1;
  if (cycle_stack::holds(a->w1)) return cycle_stack::holds(b->w1) ? 0 : -1;
  Root ea(*a), eb(*b);
  cycle_stack::enter(ea->w1);
  CycleGuard guard_a(1);
  cycle_stack::enter(eb->w1);
  CycleGuard guard_b(1);
  int32_t r = 0;
  for (uint32_t f = 0; f < FIELD_COUNT && r == 0; f++) {
    Root va(*field(ea, static_cast<Field>(f))), vb(*field(eb, static_cast<Field>(f)));
    uint8_t ta = va->type(), tb = vb->type();
    auto wordlike = [](uint8_t t) { return is_any_word(t); };
    auto number = [](uint8_t t) { return t == T_INTEGER || t == T_FLOAT || t == T_PERCENT; };
    if (ta != tb && !(wordlike(ta) && wordlike(tb)) && !(number(ta) && number(tb))) {
      r = ta < tb ? -1 : 1;
    } else if (datatype::slot(ta, A_COMPARE)) {
      r = actions::compare_values(va, vb, op);
    } else {
      // No compare slot yet for this datatype: equal payloads are equal.
      int c = std::memcmp(&va->w1, &vb->w1, 12);
      r = c == 0 ? 0 : (c < 0 ? -1 : 1);
    }
  }
  return r;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt) {
  uint8_t t = element->type();
  Root p, el(*element);
  if (path) p.cell = *path; else make_none(p);
  if (t == T_WORD && same_symbol(element->w2, field_sym(F_STACK))) fire(err::script_invalid_path_set, p);
  if (auto step = reinterpret_cast<EvalPathFn>(datatype::slot(T_OBJECT, A_EVAL_PATH)))
    return step(parent, element, value, path, gparent, p_item, index, case_, get, tail, evt);
  if (t != T_WORD && t != T_SET_WORD && t != T_GET_WORD && t != T_LIT_WORD)
    fire(err::script_invalid_path, p, el);
  int32_t f = field_named(el->w2);
  if (f >= 0 && value) {
    *field(parent, static_cast<Field>(f)) = *value;
    return value;
  }
  if (f >= 0 && !field(parent, static_cast<Field>(f))->is(T_UNSET)) return field(parent, static_cast<Field>(f));
  if (get && tail) return const_cast<Cell*>(&unset_value);
  fire(tail ? err::script_invalid_path : err::script_unset_path, p, el);
}

void print(Cell* error_in) {
  Root e(*error_in);
  Root text;
  string::rs_make_at(text, 256);
  form(e, text, nullptr, actions::NO_LIMIT);
  std::string out;
  unicode::to_utf8(text, out);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

namespace {

// An error on its way to a catch point learns where it was raised.
void prepare_thrown(Cell* err) {
  Cell* w = field(err, F_WHERE);
  if (w->type() == T_NONE) {
    Root call;
    stack::get_call(call);
    set_where(err, call);
  }
  Cell* s = field(err, F_STACK);
  if (s->type() == T_BLOCK) return;
  make_integer(s, static_cast<int32_t>(stack::ftop - stack::frames));
  // A catcher that keeps the call stack (try/keep, the console) gets it now:
  // once the error has unwound, the frames above the catcher are gone.
  for (stack::Frame* f = stack::ftop - 1; f >= stack::frames; f--) {
    if (f->kind() != stack::FK_TRY && f->kind() != stack::FK_BARRIER) continue;
    if (f->header & stack::KEEP_STACK) capture_stack(err);
    break;
  }
}

}  // namespace

void init() {
  stack::error_prepare_hook = prepare_thrown;
  stack::error_print_hook = print;
  std::memset(g_category_sym, 0, sizeof g_category_sym);
  std::memset(g_entry_sym, 0, sizeof g_entry_sym);
  std::memset(g_field_sym, 0, sizeof g_field_sym);
  g_code_sym = g_type_sym = 0;
  for (uint32_t c = 0; c < err::category_count; c++) category_sym(c);
  for (uint32_t i = 0; i < k_entry_count; i++) entry_sym(i);

  static bool registered = false;
  if (!registered) {
    registered = true;
    collector::register_global(&g_proto);
  }
  g_proto = 0;
  errors::build_hook = nullptr;
  NodeRoot ctx(context::create(FIELD_COUNT, false, true, nullptr, CTX_OBJECT));
  for (uint32_t f = 0; f < FIELD_COUNT; f++) {
    Root w;
    word::make_at(field_sym(f), w);
    context::add_word(ctx, w);
  }
  for (uint32_t f = 0; f < FIELD_COUNT; f++) make_none(values_of(ctx) + f);
  memory::cells(ctx)[1] = Cell{T_OBJECT, ctx, 0, 0};
  g_proto = ctx;
  // Errors raised from here on travel as values.
  errors::build_hook = build_fired;
}

void register_type() {
  ActionSlots s;
  s.set(A_MAKE, make_action).set(A_FORM, form).set(A_MOLD, mold).set(A_EVAL_PATH, eval_path);
  s.set(A_COMPARE, compare);
  // Taken from object! when it is registered first (nothing until then).
  s.inherit(A_REFLECT).inherit(A_COPY).inherit(A_SELECT).inherit(A_FIND);
  datatype::register_type(T_ERROR, T_OBJECT, "error!", s);
}

}  // namespace error

// ---------------------------------------------------------------------------


void fire_print_error(uint16_t code, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
  Cell body{T_WORD, 0, sym::body_frame, 0xFFFFFFFFu};
  stack::open_native_frame(&body);
  Cell* e = error::create(code, arg1, arg2, arg3);
  error::print(e);
  make_unset(stack::arguments);
  stack::unwind();
}

void fire_bad_make_arg(uint8_t type, const Cell* given) {
  Root dt, s(*given);
  make_datatype(dt, type);
  fire(err::script_bad_make_arg, dt, s);
}

void fire_bad_to_arg(uint8_t type, const Cell* given) {
  Root dt, s(*given);
  make_datatype(dt, type);
  fire(err::script_bad_to_arg, dt, s);
}

void fire_with_datatype(uint16_t code, uint8_t type) {
  Root dt;
  make_datatype(dt, type);
  fire(code, dt);
}

}  // namespace vyn

namespace vyn::stack {

int32_t form_calls(int32_t level, const Cell* position, Cell* buffer, int32_t budget) {
  Root names;
  block::make_at(names, 8);
  // The frames above the top are gone once the error has unwound.
  Frame* limit = frames + position->i2();
  if (limit > ftop) limit = ftop;
  collect_function_calls(level, names, limit);
  int32_t n = static_cast<int32_t>(memory::buffer(names->node())->length());
  for (int32_t i = 0; i < n; i++) {
    Root w(memory::cells(names->node())[i]);
    budget = word::form(w, buffer, nullptr, budget);
    string::append_char(buffer, ' ');
    budget--;
  }
  return budget;
}

}  // namespace vyn::stack
