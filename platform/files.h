// Files and folders on POSIX: the system calls behind the language's file
// services (services/file_io.cpp), one open, read, write and close per call.
//
// Paths are local paths as UTF-8 bytes. Sizes, offsets and counts are 64-bit
// throughout, so files past 2 and 4 GiB read, seek and report their size.
// Failures come back as results (-1, false, nullopt) with errno left as the
// system set it; the caller raises the language's error. Every descriptor
// opened here is closed before the call returns and carries O_CLOEXEC, so no
// child process inherits one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyn::platform::files {

// Open modes, combined as a bit set.
constexpr int OPEN_READ = 1;
constexpr int OPEN_WRITE = 2;
constexpr int OPEN_APPEND = 4;  // keep the contents, write at the end
constexpr int OPEN_SEEK = 8;    // keep the contents, write at a position

// A descriptor, or -1. A write without OPEN_APPEND or OPEN_SEEK truncates;
// every write creates a missing file (mode 0666 less the umask).
int open_file(const std::string& path, int mode);
bool close_file(int fd);
// Bytes the system reports for the open file; 0 for pipes, terminals and
// the special files of /proc, whose data is only found by reading. -1 on
// failure.
int64_t file_size(int fd);
// Moves to the offset from the start; the new position, or -1.
int64_t seek(int fd, int64_t offset);
int64_t seek_end(int fd);
// Reads until `count` bytes are in or the data ends (interrupted and short
// reads go on); the bytes read, or -1 when the system failed.
int64_t read_data(int fd, void* buffer, int64_t count);
// Writes all `count` bytes: a short write goes on from where it stopped, an
// interrupted one is retried and a descriptor that would block is waited
// for. False when the system refused before all were written (a full disk,
// a closed pipe); errno tells why.
bool write_all(int fd, const void* data, int64_t count);

// The bytes of the file from `seek` (0 and up; -1 reads from the start),
// at most `part` of them (-1: all). Files that report size 0 (pipes, /proc)
// are read to their end, keeping what was read. A seek past the end reads
// nothing. False when the file cannot be opened or read.
bool read_file(const std::string& path, int64_t seek, int64_t part, std::string& out);

// What stat tells of a path (following symbolic links).
struct Info {
  int64_t size;
  bool dir;
  int64_t mtime_sec;   // last write, seconds since 1970 UTC
  int32_t mtime_nsec;
};
std::optional<Info> info(const std::string& path);
bool exists(const std::string& path);

// One entry of a folder: its name, and whether it is a folder (a symbolic
// link counts as what it points to).
struct Entry {
  std::string name;
  bool dir;
};
// The entries of a folder without "." and "..", in the system's order;
// nullopt when the folder cannot be opened.
std::optional<std::vector<Entry>> list_dir(const std::string& path);

// One folder (mode 0777 less the umask); false when it exists (a folder or
// any other file), the parent is missing or the system refuses.
bool make_dir(const std::string& path);
bool remove_file(const std::string& path);
bool remove_dir(const std::string& path);  // an empty folder
bool rename_path(const std::string& from, const std::string& to);

}  // namespace vyn::platform::files
