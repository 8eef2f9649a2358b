#include "boot/init.h"

#include "boot/boot_words.h"
#include "boot/compiled_library.h"
#include "boot/predicates.h"
#include "boot/routines.h"
#include "boot/system_object.h"
#include "services/vynbin.h"

#include "datatypes/binary.h"
#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/char.h"
#include "runtime/context.h"
#include "datatypes/datatype.h"
#include "datatypes/date.h"
#include "datatypes/email.h"
#include "datatypes/error.h"
#include "datatypes/file.h"
#include "datatypes/float.h"
#include "datatypes/handle.h"
#include "datatypes/function.h"
#include "datatypes/hash.h"
#include "datatypes/image.h"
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
#include "datatypes/port.h"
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
#include "datatypes/vector.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "datatypes/eval_hooks.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "engine/sort_callback.h"
#include "engine/trace.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"
#include "runtime/externals.h"
#include "runtime/heap.h"
#include "runtime/print_hooks.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "runtime/root_block.h"
#include "runtime/system.h"
#include "services/install.h"
#include "services/file_io.h"
#include "runtime/system_fields.h"
#include "services/http.h"
#include "services/clipboard.h"
#include "services/image_codecs.h"

namespace vyn::runtime {

namespace {

// What the start-up code sets before the runtime proper starts: the lists
// the modules register their roots, markers and sweepers into.
void set_module_globals() { collector::set_globals(); }

}  // namespace

// Each step uses only what the steps before it made. Where a step of the
// usual order is done elsewhere, the comment says where.
void init(int argc, char** argv) {
  set_module_globals();
  system = SystemRecord{};
  system.argc = argc;
  system.argv = argv;
  system.booting = true;
  collector::active = false;
  print_hooks::init();
  console_out::init();  // platform start-up: how standard output is reached
  rng::init();
  memory::init();
  externals::init();

  // The registry tables, then the datatypes in the order of the datatype
  // table, parents before children. paren! registers with the path types,
  // and bitset!, vector!, map!, hash! and port! as placeholders
  // below until their modules register them.
  datatype::init();
  datatype::register_self();
  unset::init();
  none::init();
  logic::init();
  series::init();
  block::init();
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
  bitset::init();
  triple::init();
  float_::init();
  typeset::init();
  error::register_type();
  vector::init();
  map::init();
  hash::init();
  pair::init();
  percent::init();
  tuple::init();
  time::init();
  tag::init();
  email::init();
  handle::init();   // also the external resource type of file descriptors
  date::init();
  money::init();
  ref::init();
  point2D::init();
  point3D::init();
  port::init();     // after object!, its parent
  image::init();
  datatype::register_placeholders();
  actions::init();  // the actions table

  memory::new_node_frame();
  root_block::init();
  stack::init();     // the argument and call stacks, ready for use
  symbol::init();    // the symbol table's block and its hash table
  context::init();   // the global context
  datatype::make_words();
  symbol::init_runtime_words();
  system_fields::init();
  error::init();     // the error categories' and ids' words, the error prototype
  natives::init();
  vynbin::register_codec();  // its routines go on system/codecs/vynbin
  natives::image_foreach_next = image::foreach_next;
  ownership::init();
  lexer::init();

  // What the boot image brings: the action and native values made from
  // their specs (the lexer reads those), the type predicates and the boot
  // routines. The constants and typesets come with library/boot.vyn.
  actions::bind_words();
  natives::bind_words();
  boot::define_predicates();
  file_io::init();  // the file services behind the file! actions
  boot::define_routines();
  boot::define_boot_words();
  boot::define_compiled_library();
  boot::define_system_object();
  image_codecs::init();
  clipboard::init();

  interpreter::init();
  eval_hooks::tracing = &trace::tracing;
  sort_callback::init();  // sort/compare with a function
  http::init();           // read and write of http(s) urls
  ext_values::init();
  collector::init();
  services::install();  // compression and checksums for the system natives

  system.booting = false;
  collector::active = true;
}

void shutdown() {
  collector::active = false;
  memory::free_all_frames();
  heap::free_all();
}

}  // namespace vyn::runtime
