/*
 * Packs named blocks into one byte image, and finds and decodes a single one of them by name.
 * write lays the entries end to end behind a magic and a count; load walks them from the front by
 * their stored lengths, so the two must agree on every field. No image or a foreign magic makes
 * load return false, while damage found past that point ends the process. Decoding runs under
 * caught_ok, which turns a raised error into a plain false.
 */
#include "boot/boot_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "datatypes/block.h"
#include "runtime/errors.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "services/vynbin.h"

namespace vyn::boot_image {

const uint8_t* data = nullptr;
size_t size = 0;

namespace {

constexpr char kMagic[] = "VYNBOOT1";
constexpr size_t kMagicSize = 8;

// Least significant byte first, whatever the machine: 0x01020304 is stored as 04 03 02 01.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void corrupted(const char* message) {
  std::fprintf(stdout, "%s\n", message);
  // _Exit need not flush stdio, so without this the message could be lost.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

bool caught_ok(const std::function<void()>& f) {
  Cell* top = stack::top;
  Cell* args = stack::arguments;
  stack::Frame* frames = stack::ftop;
  Cell w{T_UNSET, 0, 0, 0};
  stack::open_try_frame(&w);
  uint32_t c = stack::catch_exits(exits::CATCH_ERRORS, f);
  // On an error the flag is cleared so that it does not stay pending, and the saved pointers below
  // restore the stack; only a normal return still has the try frame to close.
  if (c) system.thrown = 0;
  else stack::close_frame();
  stack::top = top;
  stack::arguments = args;
  stack::ftop = frames;
  return c == 0;
}

void write(const std::vector<std::pair<std::string, const Cell*>>& files, std::vector<uint8_t>& out) {
  out.assign(kMagic, kMagic + kMagicSize);
  put32(out, static_cast<uint32_t>(files.size()));
  for (const auto& [name, block] : files) {
    std::vector<uint8_t> image;
    // Kept plain: inflating it cost every start about a tenth of its
    // instructions, against a hundred kilobytes more in the executable.
    vynbin::encode(block, true, image);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    put32(out, static_cast<uint32_t>(image.size()));
    out.insert(out.end(), image.begin(), image.end());
  }
}

bool load(const char* name, Cell* out) {
  if (!data || size < kMagicSize + 4 || std::memcmp(data, kMagic, kMagicSize) != 0) return false;
  size_t want = std::strlen(name);
  const uint8_t* p = data + kMagicSize + 4;
  const uint8_t* end = data + size;
  for (uint32_t n = get32(data + kMagicSize); n > 0; n--) {
    // One byte must remain before the name length is read, then the whole entry header: a 4-byte
    // name needs 1 + 4 + 4 = 9 bytes.
    if (end - p < 1 || static_cast<size_t>(end - p) < 1u + p[0] + 4) corrupted("Error: Not a Vynbin file!");
    size_t len = p[0];
    const uint8_t* file = p + 1;
    uint32_t image_size = get32(file + len);
    const uint8_t* image = file + len + 4;
    if (image_size > static_cast<size_t>(end - image)) corrupted("Error: Not a Vynbin file!");
    // Advanced before the name test, so that `continue` resumes at the next entry.
    p = image + image_size;
    if (len != want || std::memcmp(file, name, len) != 0) continue;
    if (image_size < 8 || std::memcmp(image, "VYNBIN", 6) != 0) corrupted("Error: Not a Vynbin file!");
    Root dest, arg;
    block::make_at(dest, 1);
    make_none(arg);
    if (!caught_ok([&] { vynbin::decode(image, image_size, dest, arg); }))
      corrupted("Error: Vynbin compressed data corrupted!");
    SeriesBuffer* b = memory::buffer(dest->node());
    if (b->length() != 1 || !b->cells()[0].is(T_BLOCK)) corrupted("Error: Not a Vynbin file!");
    *out = b->cells()[0];
    return true;
  }
  return false;
}

}  // namespace vyn::boot_image
