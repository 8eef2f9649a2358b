// External resources and the external value table: two small registries that
// let values living in collected memory own things the collector cannot see.
//
// The resource registry keeps operating-system handles (file descriptors on
// Linux) in numbered slots. A handle! value names its slot by number; the
// collector marks the slot of every handle! it reaches (externals::mark) and,
// once marking is over, externals::sweep releases the handle of every slot
// left unmarked through the release callback of the slot's resource type.
// Slot numbers stay valid for the life of the slot: the table only grows.
// Release callbacks run inside a collection, so they must not allocate
// series or raise errors.
//
// The external value table is a block of cells kept alive by the collector,
// in which native code may park a value under a small id (0 means none).
// A cell answered by ext_values::get lies in a series buffer: like any cell
// of a series it must be read again after anything that may allocate.
//
// Both are made by runtime::init: the registry right after the memory
// manager, the value table near the end.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::externals {

// Called with the handle of a slot being released.
using ReleaseFn = void (*)(uintptr_t handle);

constexpr uint32_t TYPE_ROOM = 20;      // resource types the registry can hold
constexpr uint32_t FIRST_SLOTS = 1000;  // slots made by init; the table doubles when full

// Slot flag bits: the low byte is the type index (0: no type).
constexpr uint32_t SLOT_TYPE_MASK = 0xFFu;
constexpr uint32_t SLOT_FREE = 1u << 30;
constexpr uint32_t SLOT_MARK = 1u << 31;

struct Slot {
  uint32_t flags;
  int32_t next;       // next slot on the same list, -1 at the end
  uintptr_t handle;   // 0 when free
};

// Makes the type table and the slot table, all slots free in order.
void init();

// A new resource type; answers its index (1-based, in registration order).
// Past TYPE_ROOM types: internal limit-hit.
uint32_t register_type(const char* name, ReleaseFn release);

// Puts the handle in a free slot (the newest on the used list) and answers
// the slot number. When that slot is the last free one the table doubles
// first; slot numbers already handed out keep their meaning.
int32_t add(uintptr_t handle, uint32_t type);

// Sets the mark of a used slot; a non-zero handle replaces the slot's.
// Answers whether the mark was newly set. A slot number that names no used
// slot is ignored (false), so a stale or forged handle! value is harmless.
bool mark(int32_t slot, uintptr_t handle);

// Frees a used slot; with release_handle its handle is released through its
// type's callback first, else the handle is left to the caller. A slot
// number that names no used slot is ignored.
void release(int32_t slot, bool release_handle);

// Releases a handle through the callback of the type in `flags`, when that
// type exists and has one.
void call_release(uint32_t flags, uintptr_t handle);
void release_handle(int32_t slot);

// End of every collection: marked slots lose their mark and stay, unmarked
// ones have their handle released and become free.
void sweep();

// Inspection (statistics and tests).
uint32_t capacity();
uint32_t used_count();
const Slot* slot_at(int32_t slot);  // nullptr out of range
// The handle in a used slot, read with no test: for a caller that holds a
// value naming the slot, which keeps it used.
extern Slot* g_slots;
inline uintptr_t handle_in(int32_t slot) { return g_slots[slot].handle; }
const char* type_name(uint32_t type);

}  // namespace vyn::externals

namespace vyn::ext_values {

constexpr uint32_t FIRST_CELLS = 100;

// Makes the table block (all slots free) and roots it with the collector.
void init();
// Copies the value into a free slot (doubling the block when none is left)
// and answers its id (slot number + 1).
uint32_t store(const Cell* value);
// The cell of an id; nullptr for 0 or an id the table never handed out.
Cell* get(uint32_t id);
// Frees the slot of an id; 0 and ids out of range are ignored.
void release(uint32_t id);

}  // namespace vyn::ext_values
