#include "boot/init.h"

#include "boot/boot_words.h"

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/char.h"
#include "runtime/context.h"
#include "datatypes/datatype.h"
#include "datatypes/date.h"
#include "datatypes/email.h"
#include "datatypes/error.h"
#include "datatypes/file.h"
#include "datatypes/float.h"
#include "datatypes/function.h"
#include "datatypes/hash.h"
#include "datatypes/integer.h"
#include "datatypes/issue.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/money.h"
#include "datatypes/native.h"
#include "datatypes/object.h"
#include "datatypes/ownership.h"
#include "datatypes/pair.h"
#include "datatypes/path.h"
#include "datatypes/percent.h"
#include "datatypes/point.h"
#include "datatypes/ref.h"
#include "runtime/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/tag.h"
#include "datatypes/time.h"
#include "datatypes/tuple.h"
#include "datatypes/typeset.h"
#include "datatypes/url.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "engine/sort_callback.h"
#include "runtime/stack.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"
#include "runtime/heap.h"
#include "runtime/print_hooks.h"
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
  print_hooks::init();
  collector::init();
  collector::active = false;
  rng::init();
  memory::init();
  console_out::init();

  // Datatype registrations, parents before children.
  datatype::init();
  datatype::register_self();
  unset::init();
  none::init();
  logic::init();
  series::init();
  block::init();    // block!; paren! comes with the path types below
  string::init();
  binary::init();
  integer::init();
  symbol::register_type();
  context::register_type();
  word::init();     // word!, lit-word!, set-word!, get-word!, refinement!
  char_::init();
  native::init();
  action::init();
  op::init();
  path::init();     // path!, lit-path!, set-path!, get-path!, paren!
  function::init();
  routine::init();
  issue::init();
  url::init();
  file::init();
  object::init();
  triple::init();
  float_::init();
  typeset::init();
  error::register_type();
  map::init();
  hash::init();
  pair::init();
  percent::init();
  tuple::init();
  time::init();
  tag::init();
  email::init();
  date::init();
  money::init();
  ref::init();
  point2D::init();
  point3D::init();

  datatype::register_placeholders();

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
  lexer::init();
  actions::init();      // the actions table; the action words get their values
  boot::define_constants();
  boot::define_typesets();
  natives::init();      // the datatype words, the print buffer, the native words defined so far
  interpreter::init();
  sort_callback::init();  // sort/compare with a function

  system.booting = false;
  collector::active = true;
}

void shutdown() {
  collector::active = false;
  memory::free_all_frames();
  heap::free_all();
}

}  // namespace vyn::runtime
