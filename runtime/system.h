// The process-wide record of the runtime and the non-local exit protocol.
#pragma once
#include <cstdint>

namespace vyn {

// Non-local exit codes. A catch point receives every code up to its filter
// (compared unsigned).
namespace exits {
constexpr uint32_t ERROR = 0x7FFFFFFFu;
constexpr uint32_t BREAK = 0x7FFFFFFEu;
constexpr uint32_t CONTINUE = 0x7FFFFFFDu;
constexpr uint32_t RETURN = 0x7FFFFFFCu;
constexpr uint32_t EXIT = 0x7FFFFFFBu;
constexpr uint32_t THROW = 0x7FFFFFFAu;
constexpr uint32_t POWER_OVERFLOW = 0x7FFFFFF9u;
constexpr uint32_t VM_FAILURE_1 = 0x7FFFFFF7u;
constexpr uint32_t VM_FAILURE_2 = 0x7FFFFFF6u;

// Filters.
constexpr uint32_t CATCH_ALL = 0xFFFFFFFFu;  // the root record
constexpr uint32_t CATCH_ERRORS = 0x7FFFFFFFu;  // try, do, function calls
constexpr uint32_t CATCH_LOOP = 0x7FFFFFFEu;  // loops, parse
constexpr uint32_t CATCH_THROW = 0x7FFFFFFAu;  // catch
}  // namespace exits

// How exits travel. Errors (and the runtime's own codes) unwind the C++
// stack as one exception type, caught only where a frame filters them.
// break, continue, return, exit and throw are the hot path: the thrower
// adjusts the two stacks, stores its code in system.thrown and returns
// normally; every evaluation loop checks system.thrown after a call and
// returns at once while it is set, until a catch point whose filter covers
// the code consumes it (sets system.thrown back to 0).
struct Unwind {
  uint32_t code;
};

struct SystemRecord {
  int argc;
  char** argv;
  uint32_t thrown;  // the exit code in flight, 0 when none
  bool booting;     // start-up flag: words made now are kept in the root block
};

extern SystemRecord system;

// Raises an exit code: errors and runtime codes throw Unwind; the others are
// recorded in system.thrown for the callers to propagate.
void raise_exit(uint32_t code);

// True when an exit is pending and every caller should return.
inline bool exit_pending() { return system.thrown != 0; }

}  // namespace vyn
