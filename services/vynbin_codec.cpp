// The serialisation codec's routines, system/codecs/vynbin/encode* and
// decode, set on the codec object that library/codecs.vyn makes.
#include <cstring>

#include "datatypes/block.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "services/vynbin.h"

namespace vyn::vynbin {

namespace {

// A payload of this size or less cannot hold a header and one record.
constexpr uint32_t MIN_IMAGE = 10;

Cell make_binary(const std::vector<uint8_t>& bytes) {
  uint32_t n = static_cast<uint32_t>(bytes.size());
  Node s = memory::make_bytes(n ? n : 1);
  std::memcpy(memory::buffer(s)->data(), bytes.data(), n);
  memory::buffer(s)->used = n;
  return Cell{T_BINARY, 0, s, 0};
}

// Whether system/codecs/vynbin holds an object for the routines to go in.
bool codec_present() {
  static const char kTest[] = "all [value? 'system object? :system map? :system/codecs object? select system/codecs 'vynbin]";
  Cell* saved = stack::top;
  Root code, result;
  lexer::transcode(reinterpret_cast<const uint8_t*>(kTest), sizeof kTest - 1, code);
  interpreter::eval_block(code, false);
  bool ok = is_truthy(stack::last_cell());
  stack::top = saved;
  return ok;
}

void install() {
  if (!codec_present()) return;
  natives::set_routine_field("system/codecs/vynbin/encode*:", "data [any-type!] compact? [logic!]",
                             encode_routine);
  natives::set_routine_field("system/codecs/vynbin/decode:", "payload [any-type!]", decode_routine);
}

}  // namespace

Cell encode_routine(Cell* args) {
  std::vector<uint8_t> image;
  encode(args, is_truthy(args + 1), image);
  return make_binary(image);
}

Cell decode_routine(Cell* args) {
  Cell* payload = args;
  if (!payload->is(T_BINARY)) fire(err::script_invalid_data, payload);
  SeriesBuffer* b = memory::buffer(payload->node());
  int32_t head = payload->head() < 0 ? 0 : payload->head();
  uint32_t size = static_cast<uint32_t>(head) < b->used ? b->used - static_cast<uint32_t>(head) : 0;
  if (size <= MIN_IMAGE) fire(err::script_invalid_data, payload);
  codec_q = true;
  Root dest;
  block::make_at(dest, 8);
  // decode copies the bytes before it allocates anything.
  decode(memory::buffer(payload->node())->data() + head, size, dest, payload);
  SeriesBuffer* out = memory::buffer(dest->node());
  if (out->length() == 1) return out->cells()[0];
  return dest.cell;
}

void register_codec() { natives::after_library("codecs", install); }

}  // namespace vyn::vynbin
