// extend, the language native that adds pairs to a map (the map! datatype
// does the work, datatypes/map.h). Extending an object is not built: it
// raises internal not-done.
#include "datatypes/map.h"
#include "engine/natives.h"
#include "engine/natives_control.h"
#include "runtime/errors.h"
#include "runtime/stack.h"

namespace vyn::natives {

namespace {

inline Cell* arg(int32_t i) { return stack::arguments + i; }

void extend_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_EXTEND, refs);
  Cell* target = arg(0);
  Cell* spec = arg(1);
  if (!target->is(T_MAP)) fire(err::internal_not_done);
  map::extend(target, spec, refs[0] >= 0);
  // The result is the map, already in the result slot.
  stack::top = stack::arguments + 1;
}

const Definition k_language_map[] = {
    {N_EXTEND, "extend",
     "[\"Adds or replaces the key/value pairs of a map; gives the map\" "
     "obj [object! map!] spec [block! hash! map!] \"Pairs of keys and values\" "
     "/case \"Letter case matters in the keys\"]",
     extend_},
};

}  // namespace

void register_language_map() {
  for (const Definition& d : k_language_map) define_checked(d);
}

}  // namespace vyn::natives
