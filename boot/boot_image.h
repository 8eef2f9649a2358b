// The boot image: the library files, loaded (scanned into blocks) at build
// time and kept as compact, LZ-compressed Vynbin images that the executable
// embeds. At start-up each file's block is decoded just before it runs, in
// the boot order, so a file sees the global words exactly as it did when
// its text was scanned at that moment.
//
// Layout: "VYNBOOT1", int32 file count, then per file: one byte name
// length, the name, int32 image length, the image (one block! record).
// The executable's generated source sets `data` and `size` before main;
// without them (unit tests, the image tool itself) the library runs from
// its embedded text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cell.h"

namespace vyn::boot_image {

extern const uint8_t* data;
extern size_t size;

// Writes the image of the named files (name, scanned block) into `out`.
void write(const std::vector<std::pair<std::string, const Cell*>>& files, std::vector<uint8_t>& out);

// Decodes the named file's block into `out` (a stable cell); false when the
// image has no such file. A broken image ends the process with the boot
// load's message.
bool load(const char* name, Cell* out);

}  // namespace vyn::boot_image
