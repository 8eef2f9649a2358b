// Symbols: every word text interned once; case variants alias the first
// spelling. Symbol ids are 1-based positions in the symbol table.
//
// symbol! cell (kept only in the symbol table): w1 the alias (-1 for a
// canonical spelling, else the id of the canonical spelling), w2 the node of
// the text as a string! (0 until first asked for), w3 the node of a byte
// series holding the UTF-8 text followed by a 0 byte (used = text length).
#pragma once
#include <cstdint>
#include <string_view>

#include "runtime/cell.h"

namespace vyn {
namespace symbol {

extern Node table;   // the global symbol hash table (kind 2 record); its block holds symbol! cells

uint32_t make(const char* text);                     // NUL-terminated UTF-8
uint32_t intern(const char* text, uint32_t len);
uint32_t make_from_string(const Cell* s);
// Like make, but a text that only exists as a case variant answers the
// canonical id of that variant instead of adding a symbol.
uint32_t make_caseless(const char* text);
Cell* get(uint32_t id);            // the symbol! cell (its string made); valid until the next allocation
Node make_string(uint32_t id);     // node of the symbol's string! series
uint32_t resolve(uint32_t id);     // canonical id
int32_t alias_of(uint32_t id);     // -1 for a canonical spelling
std::string_view text(uint32_t id);  // UTF-8 text; valid until the next allocation
uint32_t count();
// Compares two symbols' texts as strings under a comparison op (case-folded
// unless the op is strict equality or case-sensitive ordering): -1, 0 or 1.
int32_t compare_texts(uint32_t a, uint32_t b, int32_t op);
// symbol!'s compare slot (symbol values never leave the symbol table).
int32_t compare(Cell* a, Cell* b, int32_t op);
void init();

}  // namespace symbol
}  // namespace vyn

namespace vyn::symbol {
void register_type();       // symbol! in the datatype registry
void init_runtime_words();  // the runtime's own symbols and words
}  // namespace vyn::symbol

// The runtime's own symbols, words and refinements, made once at start-up
// (after the datatype words). Other modules compare against them by id.
// Each list gives the C++ name and the text, in the order they are made.
#define VYN_RUNTIME_SYMBOLS(X)                                                                   \
  X(spec, "spec") X(body, "body") X(words, "words") X(class_, "class")                           \
  X(logic_type, "logic!") X(integer_type, "integer!") X(char_type, "char!")                      \
  X(float_type, "float!") X(percent_type, "percent!") X(any_type, "any-type!")                   \
  X(exit, "exit") X(return_, "return") X(Windows, "Windows") X(Syllable, "Syllable")             \
  X(macOS, "macOS") X(Linux, "Linux") X(NetBSD, "NetBSD") X(repeat, "repeat")                    \
  X(foreach, "foreach") X(map_each, "map-each") X(remove_each, "remove-each") X(any, "any")      \
  X(break_, "break") X(copy, "copy") X(end, "end") X(fail, "fail") X(into, "into")               \
  X(opt, "opt") X(not_, "not") X(quote, "quote") X(case_, "case") X(reject, "reject")            \
  X(set, "set") X(skip, "skip") X(some, "some") X(thru, "thru") X(to, "to") X(none, "none")      \
  X(bar, "|") X(dash, "-") X(if_, "if") X(remove, "remove") X(while_, "while")                   \
  X(insert, "insert") X(only, "only") X(collect, "collect") X(keep, "keep") X(pick, "pick")      \
  X(ahead, "ahead") X(after, "after") X(x, "x") X(y, "y") X(z, "z") X(self, "self")              \
  X(values, "values") X(owner, "owner") X(owned, "owned") X(events_q, "events?")                 \
  X(true_, "true") X(false_, "false") X(yes, "yes") X(no, "no") X(on, "on") X(off, "off")        \
  X(type, "type") X(face, "face") X(window, "window") X(offset, "offset") X(key, "key")          \
  X(flag, "flag") X(code, "code") X(picked, "picked") X(flags, "flags") X(away_q, "away?")       \
  X(ctrl_q, "ctrl?") X(shift_q, "shift?") X(down_q, "down?") X(mid_down_q, "mid-down?")          \
  X(alt_down_q, "alt-down?") X(aux_down_q, "aux-down?") X(orientation, "orientation")            \
  X(get, "get") X(put, "put") X(post, "post") X(head, "head") X(size, "size") X(rgb, "rgb")      \
  X(alpha, "alpha") X(argb, "argb") X(date, "date") X(year, "year") X(month, "month")            \
  X(day, "day") X(zone, "zone") X(isoweek, "isoweek") X(week, "week") X(weekday, "weekday")      \
  X(yearday, "yearday") X(julian, "julian") X(time, "time") X(hour, "hour")                      \
  X(minute, "minute") X(second, "second") X(timezone, "timezone") X(amount, "amount")            \
  X(user, "user") X(host, "host") X(system, "system") X(system_global, "system-global")          \
  X(stack, "stack") X(trace, "trace") X(no_trace, "no-trace")

// Global words made from symbols of the list above (same C++ names).
#define VYN_SYMBOL_WORDS(X)                                                                      \
  X(Windows) X(Syllable) X(macOS) X(Linux) X(NetBSD) X(to) X(thru) X(not_) X(remove) X(while_)   \
  X(collect) X(keep) X(ahead) X(bar) X(any) X(some) X(copy) X(opt) X(into) X(insert) X(if_)      \
  X(quote) X(set) X(case_) X(end)

// Global words made from text. "put-ed" and "swaped" are the action words
// ownership reports for put and swap; "throw" is both a word of the list and
// an error category word, kept once.
#define VYN_RUNTIME_WORDS(X)                                                                     \
  X(at, "at") X(back, "back") X(find, "find") X(head, "head") X(head_q, "head?")                 \
  X(index_q, "index?") X(length_q, "length?") X(next, "next") X(pick, "pick") X(skip, "skip")    \
  X(select, "select") X(tail, "tail") X(tail_q, "tail?") X(change, "change")                     \
  X(changed, "changed") X(clear, "clear") X(cleared, "cleared") X(set_path, "set-path")          \
  X(append, "append") X(appended, "appended") X(move, "move") X(moved, "moved")                  \
  X(poke, "poke") X(poked, "poked") X(put, "put") X(put_ed, "put-ed") X(removed, "removed")      \
  X(random, "random") X(randomized, "randomized") X(reverse, "reverse")                          \
  X(reversed, "reversed") X(sort, "sort") X(sorted, "sorted") X(swap, "swap")                    \
  X(swaped, "swaped") X(take, "take") X(taken, "taken") X(trim, "trim") X(trimmed, "trimmed")    \
  X(inserted, "inserted") X(uppercase, "uppercase") X(lowercase, "lowercase")                    \
  X(checksum, "checksum") X(push, "push") X(pop, "pop") X(fetch, "fetch") X(match, "match")      \
  X(iterate, "iterate") X(paren, "paren") X(anon_frame, "<anon>") X(body_frame, "<body>")        \
  X(not_found, "<not-found>") X(add, "add") X(subtract, "subtract") X(divide, "divide")          \
  X(on_parse_event, "on-parse-event") X(on_change, "on-change*")                                 \
  X(on_deep_change, "on-deep-change*") X(type, "type") X(id, "id") X(try_, "try")                \
  X(catch_, "catch") X(name, "name") X(multiply, "multiply") X(browse, "browse")                 \
  X(open, "open") X(create, "create") X(close, "close") X(delete_, "delete")                     \
  X(modify, "modify") X(query, "query") X(read, "read") X(rename, "rename")                      \
  X(update, "update") X(write, "write") X(prescan, "prescan") X(scan, "scan") X(load, "load")    \
  X(error, "error") X(comment, "comment") X(init, "init") X(exec, "exec") X(call, "call")        \
  X(return_, "return") X(enter, "enter") X(exit, "exit") X(prolog, "prolog")                     \
  X(epilog, "epilog") X(throw_, "throw") X(expr, "expr")                                         \
  X(interp_callback, "<interp-callback>") X(lexer_callback, "<lexer-callback>")                  \
  X(parse_callback, "<parse-callback>") X(compare_callback, "<compare-callback>")                \
  X(note, "note") X(syntax, "syntax") X(script, "script") X(math, "math")                        \
  X(access, "access") X(user, "user") X(internal, "internal")                                    \
  X(invalid_error, "invalid-error") X(local, "local") X(applied, "<applied>")

// Unbound refinements (no context), compared by symbol only.
#define VYN_RUNTIME_REFINEMENTS(X)                                                               \
  X(local, "local") X(extern_, "extern") X(compare, "compare") X(part, "part") X(skip, "skip")   \
  X(with, "with")

namespace vyn {

// Symbol ids.
namespace sym {
#define VYN_X(name, text) extern uint32_t name;
VYN_RUNTIME_SYMBOLS(VYN_X)
#undef VYN_X
// Taken from the words and refinements below.
extern uint32_t local, extern_, body_frame, anon_frame, not_found, on_change, on_deep_change;
extern uint32_t changed;  // the changed-fields requests of reflect and modify
}  // namespace sym

// Words of the global context.
namespace words {
#define VYN_X(name) extern Cell name;
VYN_SYMBOL_WORDS(VYN_X)
#undef VYN_X
#define VYN_X(name, text) extern Cell name;
VYN_RUNTIME_WORDS(VYN_X)
#undef VYN_X
}  // namespace words

// Refinements /local, /extern, /compare, /part, /skip, /with.
namespace refs {
#define VYN_X(name, text) extern Cell name;
VYN_RUNTIME_REFINEMENTS(VYN_X)
#undef VYN_X
}  // namespace refs

// The issue #ooo, bound to the global context.
namespace issues {
extern Cell ooo;
}  // namespace issues

}  // namespace vyn
