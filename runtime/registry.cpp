/*
 * Keeps each datatype's name and copies its action slots into one flat table, so finding an action
 * is a single indexed read. init empties both and must run before registration, and a parent must
 * be registered before a type that inherits from it. Name words are loaded during registration
 * once words exist; make_words loads them for types registered earlier.
 */
#include "runtime/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/word_cell.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace vyn::datatype {

Entry entries[T_MAX + 1];
ActionSlot action_table[(T_MAX + 1) * STRIDE];
uint8_t top_id = 0;

void register_type(uint8_t id, uint8_t parent, const char* name, const ActionSlot* slots, uint32_t count) {
  if (id > top_id) top_id = id;
  Entry& e = entries[id];
  e.name = name;
  // "integer!" has 8 characters, so 7 is stored.
  e.name_len = static_cast<int32_t>(std::strlen(name)) - 1;
  e.word = Cell{};
  if (word::words_ready()) word::load(name, &e.word);
  if (count != ACTION_COUNT) {
    std::printf("*** Datatype Error: invalid actions count for type: %d\n*** Found: %u\n*** Expected: %d\n",
                id, count, ACTION_COUNT);
    std::fflush(stdout);
    std::exit(1);  // a start-up failure, not a success
  }
  for (uint32_t a = 0; a < ACTION_COUNT; a++) {
    ActionSlot s = slots[a];
    // The parent's slot is copied now, so a later change to the parent's row does not reach this
    // type; with parent 0 an inherited slot becomes null.
    if (s == INHERIT) s = parent ? action_table[parent * STRIDE + a] : nullptr;
    // Here a counts from 0: slot 0 of id 2 lands at 2 * 64 = 128, where slot() looks for A_MAKE.
    action_table[id * STRIDE + a] = s;
  }
}

void register_placeholders() {
  struct Pending { uint8_t id, parent; const char* name; };
  static const Pending pending[] = {
      {T_BITSET, 0, "bitset!"}, {T_VECTOR, T_SERIES, "vector!"}, {T_HASH, T_BLOCK, "hash!"},
      {T_MAP, 0, "map!"},       {T_HANDLE, 0, "handle!"},        {T_PORT, 0, "port!"},
      {T_IMAGE, T_SERIES, "image!"},
  };
  for (const Pending& p : pending) {
    // A type that is already registered keeps its own slots.
    if (entries[p.id].name) continue;
    ActionSlots none;
    register_type(p.id, 0, p.name, none);
  }
}

void make_words() {
  for (uint32_t id = 1; id <= top_id; id++)
    if (entries[id].name) word::load(entries[id].name, &entries[id].word);
}

Cell* push(uint8_t id) { return make_datatype(stack::push_cell(), id); }

Cell* make_in(Node block, uint8_t id) { return make_datatype(memory::alloc_tail_cell(block), id); }

void init() {
  std::memset(entries, 0, sizeof entries);
  // The name words hold the global context node, which a collection may renumber.
  for (auto& e : entries) collector::register_global_cell(&e.word);
  std::memset(action_table, 0, sizeof action_table);
  top_id = 0;
}

}  // namespace vyn::datatype
