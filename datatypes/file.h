// file!: a string naming a file, written with a leading "%", quoted when it
// holds characters outside the file notation. Same cell and buffer as
// string!; its actions are url!'s where it has none of its own.
//
// Local paths are Linux paths: the file notation already is one, so
// to_local_path keeps the text ("/" stays "/", there are no drive letters or
// network names) and only collapses a leading "//" to the root, and
// from_local_path takes a local path as it is ("\" is an ordinary character
// in a Linux name). Text from the system may hold bytes that are not UTF-8:
// load_os_text reads each such byte as U+FFFD.
//
// The I/O actions (read, write, delete, rename, query) hand the file to the
// file services, which the services floor installs in `io` at start-up;
// while a service is missing its action raises internal not-done naming it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::file {

// Turns the cell into an empty file! of that unit (a stable cell).
Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit);
// Decodes UTF-8 text into a new file! in dst, or pushed when dst is null.
Cell* load(const char* utf8, int32_t size, Cell* dst);
Cell* push(const Cell* value);

// Bytes from the system into a new string! in dst (pushed when dst is
// null); a byte that does not start a well-formed UTF-8 sequence becomes
// U+FFFD.
Cell* load_os_text(const char* bytes, size_t size, Cell* dst);

// Appends the local form of the text (from the head) of a file! or string!
// to the target string!: a leading "//" becomes "/"; with `full` a relative
// path (one not starting with "/") gets the current directory in front, and
// an empty one is the current directory itself. Both cells must be stable.
void to_local_path(Cell* path, Cell* target, bool full);
// A local path (UTF-8 bytes as the system gives them) as a new file!,
// pushed. Linux paths need no rewriting.
Cell* from_local_path(const char* bytes, size_t size);
// The process's current directory as a string! ending with "/", pushed.
// Access error cannot-open (%./) when the system cannot tell it.
Cell* get_current_dir();

// The file services (the `simple-io` operations), installed by the services
// floor. Cells passed are stable; answers are cells the service made.
struct IoHooks {
  // The file's contents (a folder's listing); binary, lines as given.
  Cell* (*read)(Cell* file, Cell* part, Cell* seek, bool binary, bool lines);
  void (*write)(Cell* file, Cell* data, Cell* part, Cell* seek, bool binary, bool append, bool lines);
  bool (*remove)(Cell* file);
  bool (*rename)(Cell* from, Cell* to);
  Cell* (*query)(Cell* file);  // the modification date!, or none
  Cell* (*size)(Cell* file);   // the size in bytes, or none
};
extern IoHooks io;

// Raises internal not-done with the name of the missing service (a
// string!) as its argument, so the error says what is not there yet.
[[noreturn]] void missing_service(const char* what);

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);

void init();

}  // namespace vyn::file
