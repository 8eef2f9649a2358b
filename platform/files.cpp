/*
 * Wraps the POSIX calls for reading, writing, listing and renaming, and reports failure as -1,
 * false or nullopt. read_file chains several of them: it opens, asks for the size, then either
 * seeks and reads a known range or turns to read_stream when the size is 0. Writing is done in
 * steps on a descriptor: open_file, a seek where contents are kept, write_all, close_file.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vyn::platform::files {

namespace {

// Files that report no size (pipes, /proc) are read in chunks of this size.
constexpr int64_t CHUNK = 65536;
// One system call moves at most this much; larger counts loop.
constexpr int64_t MAX_IO = int64_t{1} << 30;

}  // namespace

// OPEN_READ wins over the write bits. The descriptor starts at offset 0 in every mode, so
// OPEN_APPEND and OPEN_SEEK need a seek_end or seek before write_all.
int open_file(const std::string& path, int mode) {
  int flags = O_CLOEXEC;
  if (mode & OPEN_READ) {
    flags |= O_RDONLY;
  } else {
    flags |= O_WRONLY | O_CREAT;
    if (!(mode & (OPEN_APPEND | OPEN_SEEK))) flags |= O_TRUNC;
  }
  int fd;
  do fd = ::open(path.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Not retried after EINTR: Linux has released the number by then, and a second close could hit a
// file another thread has just opened.
bool close_file(int fd) { return ::close(fd) == 0; }

int64_t file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t seek(int fd, int64_t offset) { return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), SEEK_SET)); }
int64_t seek_end(int fd) { return static_cast<int64_t>(::lseek(fd, 0, SEEK_END)); }

int64_t read_data(int fd, void* buffer, int64_t count) {
  char* p = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t want = count - done < MAX_IO ? count - done : MAX_IO;
    ssize_t n = ::read(fd, p + done, static_cast<size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

bool write_all(int fd, const void* data, int64_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    int64_t want = count < MAX_IO ? count : MAX_IO;
    ssize_t n = ::write(fd, p, static_cast<size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor left non-blocking by another program: wait until it takes more.
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    // A write that moves nothing would otherwise loop for ever; errno is set because the system
    // gave no reason.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    count -= n;
  }
  return true;
}

namespace {

// Reads a file of unknown length to its end: `skip` bytes are passed over
// (a pipe cannot seek), then at most `part` bytes are kept (-1: all).
bool read_stream(int fd, int64_t skip, int64_t part, std::string& out) {
  std::string chunk(static_cast<size_t>(CHUNK), '\0');
  for (;;) {
    // out must be empty on entry, as its size counts towards part. Testing before the read lets a
    // bounded request end on an endless source.
    if (part >= 0 && static_cast<int64_t>(out.size()) >= part) break;
    int64_t n = read_data(fd, chunk.data(), CHUNK);
    if (n < 0) return false;
    int64_t from = 0;
    // With skip 70000 and part 100, the first chunk drops 65536 bytes and leaves skip at 4464; the
    // second drops those and keeps 100.
    if (skip > 0) {
      from = n < skip ? n : skip;
      skip -= from;
    }
    int64_t take = n - from;
    if (part >= 0 && static_cast<int64_t>(out.size()) + take > part) take = part - static_cast<int64_t>(out.size());
    out.append(chunk.data() + from, static_cast<size_t>(take));
    // read_data comes back short only at the end of the data; on a terminal another read would
    // wait for more input.
    if (n < CHUNK) break;
  }
  return true;
}

}  // namespace

bool read_file(const std::string& path, int64_t from, int64_t part, std::string& out) {
  out.clear();
  int fd = open_file(path, OPEN_READ);
  if (fd < 0) return false;
  int64_t size = file_size(fd);
  bool ok = size >= 0;
  if (ok && size == 0) {
    ok = read_stream(fd, from > 0 ? from : 0, part, out);
  } else if (ok) {
    int64_t start = from > 0 ? from : 0;
    // For size 100, from 40 and part 20, count is 60, then 20. A start at or past the end leaves 0
    // and succeeds with empty output.
    int64_t count = start < size ? size - start : 0;
    if (part >= 0 && part < count) count = part;
    if (count > 0) {
      ok = start == 0 || seek(fd, start) == start;
      if (ok) {
        out.resize(static_cast<size_t>(count));
        int64_t n = read_data(fd, out.data(), count);
        ok = n >= 0;
        out.resize(ok ? static_cast<size_t>(n) : 0);  // a file cut short meanwhile gives what is there
      }
    }
  }
  // Closing may overwrite the errno the caller needs.
  int saved = errno;
  close_file(fd);
  errno = saved;
  if (!ok) out.clear();
  return ok;
}

std::optional<Info> info(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Info{static_cast<int64_t>(st.st_size), S_ISDIR(st.st_mode), static_cast<int64_t>(st.st_mtim.tv_sec),
              static_cast<int32_t>(st.st_mtim.tv_nsec)};
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::vector<Entry>> list_dir(const std::string& path) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // On success the DIR owns fd, and closedir closes it.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<Entry> entries;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool dir = e->d_type == DT_DIR;
    // d_type describes the link itself, and some file systems report no type. The stat follows the
    // link; a dangling one is listed with dir false.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      dir = ::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(Entry{std::move(name), dir});
  }
  ::closedir(d);
  return entries;
}

bool make_dir(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }
bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool remove_dir(const std::string& path) { return ::rmdir(path.c_str()) == 0; }
// An existing file at the target is replaced.
bool rename_path(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace vyn::platform::files
