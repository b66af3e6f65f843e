/*
 * Stands in for the process's allocation functions: every request is noted, then passed on to
 * glibc. The notes go to one shared state, g, and are charged to a phase and slot only while its
 * marker says a plugin hook is running. The scopes set that marker when built and put the former
 * values back when destroyed, so they must nest strictly; a hook that calls the engine, which
 * enters another hook, is then charged correctly at each level. The same state holds a log of
 * return addresses, filled while logging is switched on.
 */
#include "tests/alloc/heap_counter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "sim/engine_slots.h"

// glibc's own allocator, under the names it exports for replacements.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace alloc {

namespace {

enum Where { kOutside = 0, kPlugin = 1, kEngine = 2 };

// 65536 addresses in a fixed array: a growing container would call the allocator from inside the
// allocator.
constexpr std::size_t kMaxCallers = 1 << 16;

// Plain zero-initialised data: the allocator runs before any constructor.
struct State {
  // Holds a Where value; zero is kOutside, so nothing is charged until a scope opens.
  int where;
  int phase;
  int slot;
  HeapUse use[2][kGameTableSize];
  std::uint64_t entries[2][kGameTableSize];
  bool logging;
  std::size_t callers;
  std::size_t lost;
  const void* caller[kMaxCallers];
};
State g;

// The marker decides only about the count; while logging is on, the caller is logged from outside
// and from the engine too.
void NoteAllocation(const void* caller) {
  if (g.where == kPlugin) ++g.use[g.phase][g.slot].allocations;
  if (!g.logging) return;
  if (g.callers < kMaxCallers) {
    g.caller[g.callers++] = caller;
  } else {
    ++g.lost;
  }
}

// Freeing null releases nothing, so it is not counted.
void NoteFree(const void* p) {
  if (p != nullptr && g.where == kPlugin) ++g.use[g.phase][g.slot].frees;
}

}  // namespace

HeapUse InHook(int phase, int slot) {
  return g.use[phase][slot];
}

std::uint64_t HookEntries(int phase, int slot) {
  return g.entries[phase][slot];
}

void ResetHookCounts() {
  for (int phase = 0; phase < 2; ++phase) {
    for (int slot = 0; slot < kGameTableSize; ++slot) {
      g.use[phase][slot] = HeapUse{};
      g.entries[phase][slot] = 0;
    }
  }
}

PluginScope::PluginScope(int phase, int slot)
    : savedWhere_(g.where), savedPhase_(g.phase), savedSlot_(g.slot) {
  g.where = kPlugin;
  g.phase = phase;
  g.slot = slot;
  ++g.entries[phase][slot];
}

PluginScope::~PluginScope() {
  g.where = savedWhere_;
  g.phase = savedPhase_;
  g.slot = savedSlot_;
}

// Phase and slot stay those of the calling hook, so restoring the marker alone is enough to charge
// that hook again.
EngineScope::EngineScope() : savedWhere_(g.where) {
  g.where = kEngine;
}

EngineScope::~EngineScope() {
  g.where = savedWhere_;
}

// There is one log for the whole process: a new CallerLog empties it, so two must not live at
// once.
CallerLog::CallerLog() {
  g.callers = 0;
  g.lost = 0;
  g.logging = true;
}

CallerLog::~CallerLog() {
  g.logging = false;
}

std::size_t CallerLog::countIn(const sim::ImageMap& image) const {
  std::size_t count = 0;
  for (std::size_t i = 0; i < g.callers; ++i) {
    // The address after the call: inside the caller's code.
    if (image.contains(g.caller[i])) ++count;
  }
  return count;
}

std::size_t CallerLog::lost() const {
  return g.lost;
}

}  // namespace alloc

// The replacements. On i386 the plugin may call in with a 4-byte aligned
// stack, as the engine would; SIM_CALLBACK realigns.
extern "C" {

// The return address has to be taken here, in the replacement itself; one call deeper it would
// point into this executable.
SIM_CALLBACK void* malloc(std::size_t size) noexcept {
  alloc::NoteAllocation(__builtin_return_address(0));
  return __libc_malloc(size);
}

SIM_CALLBACK void* calloc(std::size_t count, std::size_t size) noexcept {
  alloc::NoteAllocation(__builtin_return_address(0));
  return __libc_calloc(count, size);
}

// A resize counts as one allocation and no free, even when the block moves.
SIM_CALLBACK void* realloc(void* p, std::size_t size) noexcept {
  alloc::NoteAllocation(__builtin_return_address(0));
  return __libc_realloc(p, size);
}

SIM_CALLBACK void free(void* p) noexcept {
  alloc::NoteFree(p);
  __libc_free(p);
}

SIM_CALLBACK void* memalign(std::size_t alignment, std::size_t size) noexcept {
  alloc::NoteAllocation(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}

SIM_CALLBACK void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  alloc::NoteAllocation(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}

SIM_CALLBACK int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  alloc::NoteAllocation(__builtin_return_address(0));
  void* p = __libc_memalign(alignment, size);
  // The error is the return value, and *out stays untouched.
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

namespace {

// The caller is passed in because the return address seen here would lie inside operator new. A
// size of 0 becomes 1, so that even an empty request gets a block of its own.
void* New(std::size_t size, const void* caller) {
  alloc::NoteAllocation(caller);
  void* p = __libc_malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* NewNoThrow(std::size_t size, const void* caller) noexcept {
  alloc::NoteAllocation(caller);
  return __libc_malloc(size != 0 ? size : 1);
}

void Delete(void* p) noexcept {
  alloc::NoteFree(p);
  __libc_free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return New(size, __builtin_return_address(0));
}
void* operator new[](std::size_t size) {
  return New(size, __builtin_return_address(0));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return NewNoThrow(size, __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return NewNoThrow(size, __builtin_return_address(0));
}
void operator delete(void* p) noexcept {
  Delete(p);
}
void operator delete[](void* p) noexcept {
  Delete(p);
}
// The size is not needed: glibc finds it from the block.
void operator delete(void* p, std::size_t) noexcept {
  Delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Delete(p);
}
