/*
 * Holds one value in g_content and passes independent copies in and out of it, so a script that
 * changes a value after writing or reading it leaves the clipboard as it was. write builds its
 * copy in a rooted local cell and assigns g_content as its last step, so an argument refused as
 * invalid leaves the old content in place. init has to run before either native is used: it
 * registers g_content with the collector and binds the two bodies that wrap read and write.
 */
#include "services/clipboard.h"

#include <string>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/dispatch.h"
#include "datatypes/image.h"
#include "datatypes/string.h"
#include "engine/natives.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace vyn::clipboard {

namespace {

// The clipboard's content; none when empty. A global root of the collector.
Cell g_content{T_NONE, 0, 0, 0};

// OSC 52: "ESC ] 52 ; c ; base64 BEL" sets the terminal's clipboard.
void send_to_terminal(const std::string& utf8) {
  if (!console_out::is_console) return;
  std::string seq = "\x1b]52;c;";
  size_t at = seq.size();
  // Room is made for the full encoding first, then cut to where encode stopped, before the closing
  // BEL is added.
  seq.resize(at + binary::encoded_size(64, utf8.size()));
  uint8_t* end = binary::encode(64, reinterpret_cast<uint8_t*>(seq.data()) + at,
                                reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
  seq.resize(static_cast<size_t>(end - reinterpret_cast<uint8_t*>(seq.data())));
  seq += '\a';
  console_out::write_latin1(reinterpret_cast<const uint8_t*>(seq.data()), static_cast<uint32_t>(seq.size()));
  console_out::flush();
}

// An independent copy of a series value, pushed.
Cell* copied(Cell* value) {
  // Putting the stack top back drops whatever the copy action left above it, so the net effect is
  // one pushed cell. The result is held by value in c because its old place may be among the cells
  // given up.
  Cell* saved = stack::top;
  Cell c = *actions::copy(value, nullptr, false, nullptr);
  stack::top = saved;
  return stack::push(&c);
}

Cell read_body(Cell*) { return *read(); }
Cell write_body(Cell* args) {
  Cell r;
  make_logic(&r, write(args));
  return r;
}

}  // namespace

Cell* read() {
  Root content(g_content);
  if (content->is(T_NONE)) return make_none(stack::push_cell());
  if (content->is(T_STRING)) {
    std::string text;
    unicode::to_utf8(content, text);
    // A lone carriage return goes too, not just one before a line feed: "a\r\nb" reads as "a\nb".
    std::erase(text, '\r');
    return string::load_push(text.data(), static_cast<int32_t>(text.size()));
  }
  if (!content->is(T_BLOCK)) return copied(content);
  int32_t n = static_cast<int32_t>(memory::buffer(content->node())->length());
  Cell* out = block::make_at(stack::push_cell(), n > 0 ? n : 1);
  Root files(*out);
  for (int32_t i = 0; i < n; i++) {
    Root name(memory::cells(content->node())[i]);
    Root file(*copied(name));
    *memory::alloc_tail_cell(files->node()) = *file;
  }
  return out;
}

bool write(Cell* value) {
  Root v(*value), taken;
  switch (v->type()) {
    case T_NONE:
      make_none(taken);
      break;
    case T_STRING: {
      taken.cell = *copied(v);
      std::string text;
      unicode::to_utf8(taken, text);
      send_to_terminal(text);
      break;
    }
    case T_BLOCK: {
      // Every name is checked before anything is kept.
      int32_t head = std::max(v->head(), 0);
      // Cells before the block's index are left out. An index past the tail makes n negative,
      // which skips both loops and keeps an empty block.
      int32_t n = static_cast<int32_t>(memory::buffer(v->node())->length()) - head;
      for (int32_t i = 0; i < n; i++) {
        const Cell* c = memory::cells(v->node()) + head + i;
        if (!c->is(T_FILE) && !c->is(T_STRING)) {
          Root bad(*c);
          fire(err::script_invalid_arg, bad);
        }
      }
      block::make_at(taken, n > 0 ? n : 1);
      for (int32_t i = 0; i < n; i++) {
        Root name(memory::cells(v->node())[head + i]);
        Root file(*copied(name));
        // The type is changed on the copy, so a string! in the caller's block stays a string!.
        file->set_type(T_FILE);
        *memory::alloc_tail_cell(taken->node()) = *file;
      }
      break;
    }
    case T_IMAGE:
      if (image::pixel_count(v) == 0) make_none(taken);
      else taken.cell = *copied(v);
      break;
    default:
      fire(err::script_invalid_arg, v);
  }
  g_content = *taken;
  return true;
}

void init() {
  collector::register_global_cell(&g_content);
  g_content = Cell{T_NONE, 0, 0, 0};
  natives::bind_routine("read-clipboard",
                        "\"Return the contents of the system clipboard\" return: [any-type!] \"false on failure, "
                        "none if empty, otherwise: string!, block! of files!, or an image!\"",
                        read_body);
  natives::bind_routine("write-clipboard",
                        "\"Write content to the system clipboard\" data [any-type!] \"string!, block! of files!, "
                        "an image! or none!\" return: [logic!] \"indicates success\"",
                        write_body, T_LOGIC);
}

}  // namespace vyn::clipboard
