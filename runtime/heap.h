// Tracked C heap: every block carries a small header on one list so the whole
// heap can be released at exit. Exhaustion is a system-layer runtime error.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vyn {

// Runtime errors of the system layer end the process with the code as status.
namespace rterr {
constexpr int out_of_memory = 94;
constexpr int no_catch = 95;
constexpr int assertion = 98;
constexpr int no_case = 100;
constexpr int no_switch = 101;
}  // namespace rterr

[[noreturn]] void runtime_error(int code, const char* message = nullptr);
// The message printed for a runtime error code ("unknown error code!" for
// a code without one).
const char* runtime_error_message(int code);

namespace heap {
void* allocate(size_t size);
void* allocate_zeroed(size_t size);
void* resize(void* block, size_t size);
void free(void* block);
void free_all();
size_t blocks();  // live tracked blocks (statistics and tests)
size_t bytes();   // their sizes plus their headers
}  // namespace heap

}  // namespace vyn
