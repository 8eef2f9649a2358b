// The POSIX file layer under the file services: offsets past 4 GiB on a
// sparse file, files that report no size (pipes, /proc), and writes that
// the system takes in pieces.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace vyn {
namespace {

namespace files = platform::files;

// A fresh folder under $TMPDIR, removed with what it holds afterwards.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vynfiles.XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const char* name) const { return dir_ + name; }
  std::string dir_;
};

// A file of 5 GiB with bytes written past 4 GiB: its size, a read from an
// offset beyond 32 bits and a write there all use the full offset.
TEST_F(FilesTest, SparseFilePastFourGiB) {
  const int64_t far = (int64_t{5} << 30) - 4;  // 4 bytes before 5 GiB
  std::string name = path("sparse");
  int fd = files::open_file(name, files::OPEN_WRITE | files::OPEN_SEEK);
  ASSERT_GE(fd, 0);
  if (ftruncate(fd, far + 4) != 0) {
    files::close_file(fd);
    GTEST_SKIP() << "the file system refuses a 5 GiB sparse file";
  }
  ASSERT_EQ(files::seek(fd, far), far);
  ASSERT_TRUE(files::write_all(fd, "WXYZ", 4));
  EXPECT_EQ(files::file_size(fd), far + 4);
  files::close_file(fd);

  auto st = files::info(name);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, far + 4);

  std::string out;
  ASSERT_TRUE(files::read_file(name, far + 1, -1, out));
  EXPECT_EQ(out, "XYZ");
  ASSERT_TRUE(files::read_file(name, far, 2, out));
  EXPECT_EQ(out, "WX");
  // An offset whose low 32 bits alone would land near the start.
  ASSERT_TRUE(files::read_file(name, (int64_t{4} << 30) + 1, 3, out));
  EXPECT_EQ(out, std::string(3, '\0'));
  ASSERT_TRUE(files::read_file(name, far + 10, -1, out));
  EXPECT_EQ(out, "");  // past the end: nothing, no failure
}

// A pipe reports size 0: its data is still read, once, and kept; a seek
// skips bytes and a part stops early.
TEST_F(FilesTest, PipeDataIsKept) {
  std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  signal(SIGPIPE, SIG_IGN);
  const std::string data = std::string(200000, 'a') + "end";  // several chunks
  struct Case {
    int64_t seek, part;
    std::string expected;
  };
  const Case cases[] = {
      {-1, -1, data},
      {199999, -1, "aend"},
      {5, 3, "aaa"},
      {0, 0, ""},
  };
  for (const Case& c : cases) {
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) {
        files::write_all(fd, data.data(), static_cast<int64_t>(data.size()));
        ::close(fd);
      }
    });
    // A second reader, opened first, drains what read_file leaves, so the
    // writer never meets a pipe without readers.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::string out;
    bool ok = files::read_file(fifo, c.seek, c.part, out);
    char sink[4096];
    while (fd >= 0) {
      ssize_t n = ::read(fd, sink, sizeof sink);
      if (n == 0) break;
      if (n < 0 && errno != EAGAIN) break;
      if (n < 0) std::this_thread::yield();
    }
    if (fd >= 0) ::close(fd);
    writer.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(out.size(), c.expected.size()) << "seek " << c.seek << " part " << c.part;
    EXPECT_TRUE(out == c.expected) << "seek " << c.seek << " part " << c.part;
  }
}

// /proc files report size 0 and hold data.
TEST_F(FilesTest, ProcFileIsReadToItsEnd) {
  std::string out;
  ASSERT_TRUE(files::read_file("/proc/self/status", -1, -1, out));
  EXPECT_NE(out.find("Name:"), std::string::npos);
}

// A non-blocking pipe takes at most its capacity per write: the rest goes
// on as the reader drains it, and every byte arrives in order.
TEST_F(FilesTest, ShortWritesAreCompleted) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string got;
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(files::write_all(fds[1], data.data(), static_cast<int64_t>(data.size())));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(got == data);
}

// A write the system refuses part-way reports failure instead of a count.
TEST_F(FilesTest, RefusedWriteFails) {
  int fd = files::open_file("/dev/full", files::OPEN_WRITE | files::OPEN_SEEK);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(files::write_all(fd, "x", 1));
  EXPECT_EQ(errno, ENOSPC);
  files::close_file(fd);
}

// Folders: one level at a time, an existing name (a folder or a plain file)
// refused, listing marks folders.
TEST_F(FilesTest, FoldersAndListing) {
  EXPECT_TRUE(files::make_dir(path("sub")));
  EXPECT_FALSE(files::make_dir(path("sub")));
  EXPECT_FALSE(files::make_dir(path("a/b")));
  int fd = files::open_file(path("plain"), files::OPEN_WRITE);
  ASSERT_GE(fd, 0);
  files::close_file(fd);
  EXPECT_FALSE(files::make_dir(path("plain")));
  EXPECT_FALSE(files::exists(path("plain/")));  // a plain file is no folder
  auto list = files::list_dir(dir_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  for (auto& e : *list) EXPECT_EQ(e.dir, e.name == "sub");
  EXPECT_FALSE(files::list_dir(path("missing")));
  EXPECT_TRUE(files::remove_dir(path("sub")));
  EXPECT_TRUE(files::rename_path(path("plain"), path("moved")));
  EXPECT_TRUE(files::remove_file(path("moved")));
  EXPECT_FALSE(files::remove_file(path("moved")));
}

}  // namespace
}  // namespace vyn
