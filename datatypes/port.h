// port!: an object whose series and I/O actions are carried out by its
// scheme's actor, an object of functions named after the actions.
//
// Cell: an object! cell (context node, class id 2, events) with type 48.
// Its fields are those of system/standard/port: spec, scheme, actor, awake,
// state, data, extra. make builds a port from a spec and the scheme registry
// (system/schemes: a block of scheme words each followed by a scheme
// object); every action from append on is forwarded to the actor's function
// of the same name, which gets the port and then the action's arguments and
// refinements in the order of the action's spec (flags as logic!, absent
// refinement arguments as none). read and write run as open, copy (after
// insert, for write) and close. reflect, eval-path and compare are
// object!'s.
//
// Errors (access): no-scheme, unknown-scheme and invalid-actor at make;
// invalid-port when the actor is no object (a native handle actor has no
// forwarding); no-port-action when the actor lacks the function.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::port {

Cell* make(Cell* proto, Cell* given, int32_t type);
// A port for a url! of a scheme other than http(s): the parts that
// url-parser/parse-url gives, made into a port (pushed). A url that does not
// parse raises script invalid-arg with the url. When a non-local exit is
// pending afterwards, the answer is the exit target's slot.
Cell* from_url(Cell* url);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);

void init();  // registers port! (48), after object!

}  // namespace vyn::port
