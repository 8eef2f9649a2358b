// Hardware faults end the process as runtime errors. SIGSEGV, SIGBUS, SIGFPE
// and SIGILL are caught on an alternate signal stack (a fault from a full
// machine stack still has room to report), mapped from the signal and its
// si_code to the runtime error code of the fault, printed as every runtime
// error is ("*** Runtime Error N: message", "*** at: " the faulting
// instruction's address) and the process ends with the code as its status.
//
// Each thread that runs Vyn code installs its own alternate stack; the
// handlers are process-wide and installed once, before the runtime starts.
// A fault inside the guard page below a thread's stack is reported as a
// stack overflow (19); the language's own limits normally stop deep
// recursion long before.
#include "boot/faults.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/console_output.h"
#include "runtime/heap.h"

namespace vyn::faults {

namespace {

// Room for the handler: formatting and two writes, far less than this.
constexpr size_t ALT_STACK_SIZE = 64 * 1024;
// How far below a thread's stack a fault still counts as its overflow: the
// guard page and whatever a frame skipped over it.
constexpr uintptr_t GUARD_REACH = 1024 * 1024;

// The stack range of the thread that runs the evaluator (for overflow).
uintptr_t g_stack_low = 0;
uintptr_t g_stack_high = 0;

int code_of(int sig, const siginfo_t* info) {
  int c = info->si_code;
  switch (sig) {
    case SIGSEGV: {
      uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
      if (g_stack_low && at + GUARD_REACH >= g_stack_low && at < g_stack_low + 4096)
        return 19;  // stack error or overflow
      if (c == SEGV_MAPERR || c == SEGV_ACCERR) return 1;  // access violation
      return 32;                                           // segmentation fault
    }
    case SIGBUS:
      switch (c) {
        case BUS_ADRALN: return 2;   // invalid alignment
        case BUS_ADRERR: return 27;  // non-existent physical address
        case BUS_OBJERR: return 28;  // object specific hardware error
#ifdef BUS_MCEERR_AR
        case BUS_MCEERR_AR: return 29;
        case BUS_MCEERR_AO: return 30;
#endif
        default: return 34;  // Bus error
      }
    case SIGFPE:
      switch (c) {
        case FPE_INTDIV: return 13;
        case FPE_INTOVF: return 14;
        case FPE_FLTDIV: return 7;
        case FPE_FLTOVF: return 10;
        case FPE_FLTUND: return 12;
        case FPE_FLTRES: return 8;
        case FPE_FLTINV: return 9;
        case FPE_FLTSUB: return 5;  // bounds exceeded
        default: return 33;         // FPU error
      }
    case SIGILL:
      switch (c) {
        case ILL_ILLOPN: return 23;
        case ILL_ILLADR: return 24;
        case ILL_ILLTRP: return 25;
        case ILL_PRVOPC: return 15;
        case ILL_PRVREG: return 31;
        case ILL_COPROC: return 26;
        case ILL_BADSTK: return 19;
        default: return 17;  // illegal instruction
      }
    default: return 99;
  }
}

// Formats into a fixed buffer: nothing here may allocate.
struct Text {
  char data[160];
  size_t size = 0;
  void add(const char* s) {
    while (*s && size < sizeof data) data[size++] = *s++;
  }
  void add_decimal(int n) {
    char digits[12];
    int k = 0;
    unsigned u = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    do digits[k++] = static_cast<char>('0' + u % 10); while ((u /= 10) && k < 11);
    if (n < 0) add("-");
    while (k) {
      char one[2] = {digits[--k], 0};
      add(one);
    }
  }
  void add_hex8(uint32_t v) {
    static const char hex[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) {
      char one[2] = {hex[(v >> shift) & 0xF], 0};
      add(one);
    }
  }
};

void on_fault(int sig, siginfo_t* info, void* context) {
  int code = code_of(sig, info);
  uintptr_t at = 0;
#if defined(__x86_64__)
  if (context) at = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#endif
  console_out::flush();
  Text t;
  t.add("\n*** Runtime Error ");
  t.add_decimal(code);
  t.add(": ");
  t.add(runtime_error_message(code));
  t.add("\n*** at: ");
  t.add_hex8(static_cast<uint32_t>(at));
  t.add("h\n");
  ssize_t ignored = ::write(STDOUT_FILENO, t.data, t.size);
  (void)ignored;
  _exit(code);
}

}  // namespace

void install_handlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
}

bool install_alt_stack() {
  void* mem = ::mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return false;
  stack_t ss;
  ss.ss_sp = mem;
  ss.ss_size = ALT_STACK_SIZE;
  ss.ss_flags = 0;
  return sigaltstack(&ss, nullptr) == 0;
}

void watch_this_stack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &base, &size) == 0) {
    g_stack_low = reinterpret_cast<uintptr_t>(base);
    g_stack_high = g_stack_low + size;
  }
  pthread_attr_destroy(&attr);
}

}  // namespace vyn::faults
