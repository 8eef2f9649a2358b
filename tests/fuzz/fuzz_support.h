// What the fuzz targets share: running a call under a try frame.
#pragma once

#include "runtime/stack.h"
#include "runtime/system.h"

namespace vyn::fuzz {

// Runs f under a try frame; answers whether it raised an error. The stacks
// are put back as they were either way.
template <typename F>
bool raised(F&& f) {
  Cell* top = stack::top;
  Cell* args = stack::arguments;
  stack::Frame* frames = stack::ftop;
  Cell w{T_UNSET, 0, 0, 0};
  stack::open_try_frame(&w);
  uint32_t c = stack::catch_exits(exits::ERROR, [&] { f(); });
  if (c == exits::ERROR) vyn::system.thrown = 0;
  else stack::close_frame();
  stack::top = top;
  stack::arguments = args;
  stack::ftop = frames;
  return c == exits::ERROR;
}

}  // namespace vyn::fuzz
