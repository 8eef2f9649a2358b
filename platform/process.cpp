/*
 * Starts a child process with its three standard streams wired as requested, then either waits for
 * it or hands back its process id. run_process builds the argument list, opens files and pipes,
 * spawns, closes its copies of the child's ends and, when waiting, lets pump move the bytes before
 * wait_status collects the exit status. That order matters: a child blocked on a full pipe would
 * never exit if the wait came first. Descriptors sit in Fd owners, so an early return closes
 * whatever was opened so far.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>
#include <tuple>

extern char** environ;

namespace vyn::platform {

namespace {

// Bytes read from a pipe per system call.
constexpr size_t READ_CHUNK = 65536;

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice, and by then it might belong to another file. close() can be repeated, since
// it resets fd.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Both ends close-on-exec: the child gets its ends through dup2 in the
// spawn's file actions, which clears the flag on the copy.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.fd = p[0];
  write_end.fd = p[1];
  return true;
}

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes to a pipe whose reader may be gone: SIGPIPE is held back while
// writing and a pending one is taken away, so the process is not killed
// and the write reports EPIPE instead.
ssize_t write_no_sigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = ::write(fd, data, n);
  // The calls below may change errno, and pump judges the write by it, so the write's own value is
  // kept and put back.
  int saved = errno;
  // The blocked SIGPIPE is now pending. It has to be taken before the old mask returns, or it
  // would be delivered at that moment; the zero timeout keeps this from waiting when there is
  // none.
  if (w < 0 && errno == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

// Feeds the input and drains both outputs until all are done.
void pump(Fd& in, const std::string& data, Fd& out, std::string& out_bytes, Fd& err, std::string& err_bytes) {
  size_t fed = 0;
  if (in.fd >= 0) {
    // With nothing to feed, closing the pipe at once gives the child end of file. Otherwise it is
    // made non-blocking, so a write larger than the free space returns and the outputs still get
    // drained.
    if (data.empty()) in.close();
    else fcntl(in.fd, F_SETFL, fcntl(in.fd, F_GETFL) | O_NONBLOCK);
  }
  char chunk[READ_CHUNK];
  while (in.fd >= 0 || out.fd >= 0 || err.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int in_i = -1, out_i = -1, err_i = -1;
    // Closed descriptors are left out and their index stays -1. With the input already closed,
    // output takes slot 0 and error slot 1.
    if (in.fd >= 0) fds[in_i = n++] = {in.fd, POLLOUT, 0};
    if (out.fd >= 0) fds[out_i = n++] = {out.fd, POLLIN, 0};
    if (err.fd >= 0) fds[err_i = n++] = {err.fd, POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event counts, not just POLLOUT: a reader that has gone shows up as an error event, and
    // the write then fails and closes the pipe.
    if (in_i >= 0 && fds[in_i].revents) {
      ssize_t w = write_no_sigpipe(in.fd, data.data() + fed, data.size() - fed);
      if (w > 0) fed += static_cast<size_t>(w);
      // A child that stops reading has what it wanted; the rest is dropped.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == data.size()) in.close();
    }
    for (auto [i, fd, bytes] : {std::tuple<int, Fd*, std::string*>{out_i, &out, &out_bytes},
                                std::tuple<int, Fd*, std::string*>{err_i, &err, &err_bytes}}) {
      if (i < 0 || !fds[i].revents) continue;
      ssize_t r = ::read(fd->fd, chunk, sizeof chunk);
      // A read of 0 means that no writer is left, and closing our end then takes this stream out
      // of the loop.
      if (r > 0) bytes->append(chunk, static_cast<size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN)) fd->close();
    }
  }
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by signal 9 gives 128 + 9 = 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// Pieces that touch join into one word, so a"b c"'d' gives the single word ab cd, and an empty
// pair of quotes gives an empty word. On false, the words completed before the bad quote are still
// in the vector.
bool split_command(const std::string& line, std::vector<std::string>& words) {
  size_t i = 0, n = line.size();
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) i++;
    if (i >= n) return true;
    std::string w;
    while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') {
      char c = line[i++];
      if (c == '\'') {
        size_t q = line.find('\'', i);
        if (q == std::string::npos) return false;
        w.append(line, i, q - i);
        i = q + 1;
      } else if (c == '"') {
        for (;;) {
          if (i >= n) return false;
          char d = line[i++];
          if (d == '"') break;
          // The backslash is dropped only before these four characters; before any other it stays,
          // as does the character after it.
          if (d == '\\' && i < n && (line[i] == '"' || line[i] == '\\' || line[i] == '$' || line[i] == '`'))
            d = line[i++];
          w += d;
        }
      } else if (c == '\\' && i < n) {
        // An escaped blank does not end the word. A backslash at the very end of the line has
        // nothing to take and is kept by the branch below.
        w += line[i++];
      } else {
        w += c;
      }
    }
    words.push_back(std::move(w));
  }
}

void run_process(const ProcessRequest& rq, ProcessResult& rs) {
  rs = ProcessResult{};
  std::vector<std::string> words;
  if (rq.shell) {
    words = {"/bin/sh", "-c", rq.command};
  } else if (rq.single_program) {
    words = {rq.command};
  } else if (!split_command(rq.command, words) || words.empty()) {
    rs.failure = ProcessResult::bad_command;
    return;
  }
  std::vector<char*> argv;
  // argv points into the strings of words, so words must stay unchanged until the spawn is done.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  bool wait = rq.wait || rq.console || rq.input.kind != ProcessStream::none ||
              rq.output.kind != ProcessStream::none || rq.error.kind != ProcessStream::none;

  // The child's ends, and the parent's ends of the pipes.
  Fd child_in, child_out, child_err, feed, drain_out, drain_err, null_dev;
  if (!rq.console) {
    null_dev.fd = open_retry("/dev/null", O_RDWR);
    if (null_dev.fd < 0) {
      rs.failure = ProcessResult::system;
      rs.error_number = errno;
      return;
    }
  }
  switch (rq.input.kind) {
    case ProcessStream::file:
      child_in.fd = open_retry(rq.input.data.c_str(), O_RDONLY);
      if (child_in.fd < 0) {
        rs.failure = ProcessResult::input_file;
        rs.error_number = errno;
        return;
      }
      break;
    case ProcessStream::bytes:
      if (!make_pipe(child_in, feed)) {
        rs.failure = ProcessResult::system;
        rs.error_number = errno;
        return;
      }
      break;
    case ProcessStream::none: break;
  }
  // Holds what differs between output and error so that one loop opens both. The members are
  // references, so the loop's copy still fills the Fd objects declared above.
  struct OutSpec {
    const ProcessStream& s;
    Fd& child;
    Fd& drain;
    ProcessResult::Failure failure;
  };
  for (OutSpec o : {OutSpec{rq.output, child_out, drain_out, ProcessResult::output_file},
                    OutSpec{rq.error, child_err, drain_err, ProcessResult::error_file}}) {
    if (o.s.kind == ProcessStream::file) {
      o.child.fd = open_retry(o.s.data.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
      if (o.child.fd < 0) {
        rs.failure = o.failure;
        rs.error_number = errno;
        return;
      }
    } else if (o.s.kind == ProcessStream::bytes && !make_pipe(o.drain, o.child)) {
      rs.failure = ProcessResult::system;
      rs.error_number = errno;
      return;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int targets[3] = {child_in.fd, child_out.fd, child_err.fd};
  for (int i = 0; i < 3; i++) {
    int fd = targets[i] >= 0 ? targets[i] : null_dev.fd;  // -1 under console: inherited
    if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, i);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling, whatever the console set.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The signal defaults and the empty mask stored above take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int e = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e != 0) {
    rs.failure = e == ENOENT || e == EACCES || e == ENOEXEC || e == ENOTDIR ? ProcessResult::not_found
                                                                            : ProcessResult::system;
    rs.error_number = e;
    return;
  }
  // While the parent still held a write end of an output pipe, reading it would never reach end of
  // file and pump would not finish.
  child_in.close();
  child_out.close();
  child_err.close();
  null_dev.close();

  if (!wait) {
    // Reaped on its own, so a child left running never becomes a zombie.
    std::thread([pid] { wait_status(pid); }).detach();
    rs.value = pid;
    return;
  }
  // Streams without a pipe have fd -1 here and pump passes over them; with no pipe at all it
  // returns at once and only the wait remains.
  pump(feed, rq.input.data, drain_out, rs.output, drain_err, rs.error);
  rs.value = wait_status(pid);
}

}  // namespace vyn::platform
