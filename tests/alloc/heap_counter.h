// Heap use counted by where the program is: this test executable replaces
// malloc, calloc, realloc, free and operator new/delete, and counts what
// happens while a hook of a plugin runs (but not inside the engine
// functions it calls), by hook; it can also log the callers of allocations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/engine.h"
#include "sim/loaded_images.h"

namespace alloc {

struct HeapUse {
  std::uint64_t allocations = 0;
  std::uint64_t frees = 0;
};

// Heap use while the hook of this phase (0 pre, 1 post) and game slot ran.
HeapUse InHook(int phase, int slot);
// Hook entries seen, by phase and slot.
std::uint64_t HookEntries(int phase, int slot);
void ResetHookCounts();

// Marks a hook of a plugin running, for as long as the scope lives.
class PluginScope {
 public:
  PluginScope(int phase, int slot);
  ~PluginScope();
  PluginScope(const PluginScope&) = delete;
  PluginScope& operator=(const PluginScope&) = delete;

 private:
  int savedWhere_, savedPhase_, savedSlot_;
};

// Marks an engine function called by a plugin: its heap use is the engine's.
class EngineScope {
 public:
  EngineScope();
  ~EngineScope();
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;

 private:
  int savedWhere_;
};

// The return address of every allocation while it lives: who called malloc.
class CallerLog {
 public:
  CallerLog();
  ~CallerLog();
  CallerLog(const CallerLog&) = delete;
  CallerLog& operator=(const CallerLog&) = delete;

  // Allocations called from code inside `image`.
  std::size_t countIn(const sim::ImageMap& image) const;
  // Allocations that did not fit the log (then the count is unreliable).
  std::size_t lost() const;
};

}  // namespace alloc
