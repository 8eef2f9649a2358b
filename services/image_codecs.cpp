#include "services/image_codecs.h"

#include <string>

#include "datatypes/image.h"
#include "engine/natives.h"
#include "platform/bitmap.h"
#include "runtime/cell.h"

namespace vyn::image_codecs {

namespace {

// `where` names no destination the result could be written into from
// here: the encoded binary is the result, whatever it holds.
template <int32_t Format>
Cell encode_body(Cell* args) {
  return *image::encode(args, nullptr, Format);
}

Cell decode_body(Cell* args) { return *image::decode(args); }

struct Entry {
  const char* key;
  routine::Body encode;
};
const Entry kEntries[] = {
    {"png", encode_body<bitmap::IMAGE_PNG>}, {"jpeg", encode_body<bitmap::IMAGE_JPEG>},
    {"bmp", encode_body<bitmap::IMAGE_BMP>}, {"gif", encode_body<bitmap::IMAGE_GIF>},
    {"tiff", encode_body<bitmap::IMAGE_TIFF>},
};

void fill_fields() {
  for (const Entry& e : kEntries) {
    std::string path = std::string("system/codecs/") + e.key + "/";
    natives::set_routine_field((path + "encode:").c_str(), "img [image!] where [any-type!]", e.encode);
    natives::set_routine_field((path + "decode:").c_str(), "data [any-type!]", decode_body);
  }
}

}  // namespace

void init() { natives::after_library("codecs-image", fill_fields); }

}  // namespace vyn::image_codecs
