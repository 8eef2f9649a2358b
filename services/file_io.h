// The file services: what the language's file! actions (read, write,
// delete, rename, query), the size? native and the boot routines of the
// file system (create-dir, exists?, get-current-dir, set-current-dir) do,
// over platform/files.
//
// Local paths are the file's text as file::to_local_path gives it (Linux
// paths, no drive letters), relative to the process's current folder. Text
// read from a file is UTF-8 with CR LF and lone CR turned into LF (a leading
// byte-order mark skipped); text written is UTF-8 with LF line ends. Sizes
// and offsets are 64-bit: a size past the integer! range is a float!, and
// /seek takes a whole float! as well as an integer!. A write either puts all
// its bytes or raises access cannot-open with the file; every descriptor is
// closed within the call that opened it.
#pragma once
#include <string>

#include "runtime/cell.h"

namespace vyn::file_io {

// True when the text names a folder: it ends in "/", or in a "." or ".."
// segment (%., %.., %a/., %a/..). A backslash is part of a name.
bool dir_path_q(Cell* file);
// The file's local path as UTF-8 bytes.
std::string local_path(Cell* file);

// Installs the file! services and binds the file-system routines. Runs at
// start-up once the natives and the lexer exist.
void init();

}  // namespace vyn::file_io
