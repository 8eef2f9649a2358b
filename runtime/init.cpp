/*
 * Brings the runtime up and takes it down again. Start-up runs with the booting flag set and the
 * collector switched off: the collector and memory records are reset first, then the datatypes are
 * registered, then the root block, stack, symbols and contexts are set up, and the collector is
 * switched on last. Shutdown switches it off before the memory goes.
 */
#include "runtime/init.h"

#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/issue.h"
#include "datatypes/logic.h"
#include "datatypes/ownership.h"
#include "datatypes/path.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "engine/stack.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "runtime/root_block.h"
#include "runtime/system.h"

namespace vyn::runtime {

void init(int argc, char** argv) {
  system = SystemRecord{};
  system.argc = argc;
  system.argv = argv;
  system.booting = true;
  collector::init();
  collector::active = false;
  rng::init();
  memory::init();

  // Datatype registrations, parents before children.
  datatype::init();
  unset::init();
  none::init();
  logic::init();
  series::init();
  block::init();    // block!; paren! comes with the path types below
  string::init();
  integer::init();
  symbol::register_type();
  context::register_type();
  word::init();     // word!, lit-word!, set-word!, get-word!, refinement!
  char_::init();
  path::init();     // path!, lit-path!, set-path!, get-path!, paren!
  issue::init();
  float_::init();
  error::register_type();

  // memory::init leaves the node frame list empty, so this lays in a stock of free nodes ahead of
  // the root block.
  memory::new_node_frame();
  root_block::init();
  stack::init();
  symbol::init();
  context::init();
  case_folding::init();
  datatype::make_words();
  symbol::init_runtime_words();
  ownership::init();
  error::init();

  system.booting = false;
  collector::active = true;
}

void shutdown() {
  collector::active = false;
  memory::free_all_frames();
  // Buffers of fixed series come from the tracked heap, not the frames, so they go here. The node
  // table mapping stays, and a later init reuses it.
  heap::free_all();
}

}  // namespace vyn::runtime
