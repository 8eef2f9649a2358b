// Runtime initialisation, in a fixed order, and the root catch record.
#pragma once
#include "runtime/heap.h"
#include "runtime/system.h"

namespace vyn::runtime {

void init(int argc = 0, char** argv = nullptr);
void shutdown();

// The root catch record: receives every exit code; one that gets here has
// no catcher left and ends the process with runtime error 95.
template <typename F>
void run_protected(F&& body) {
  try {
    body();
  } catch (const Unwind&) {
    runtime_error(rterr::no_catch);
  }
  if (system.thrown) runtime_error(rterr::no_catch);
}

}  // namespace vyn::runtime
