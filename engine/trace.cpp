#include "engine/trace.h"

namespace vyn::trace {

bool trace_run = false;
bool tracing = false;

// No trace callback can be installed yet: events go nowhere.
void report(Event, const Cell*, int32_t, const Cell*, const Cell*) {}

bool callback_traced(uint32_t) { return true; }

}  // namespace vyn::trace
