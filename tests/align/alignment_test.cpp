// The i386 plugin must work when a host enters it with the stack aligned to 4
// bytes only (see sdk/platform.h). These tests run code on stacks misaligned
// on purpose: a probe built with the plugin's flags, and whole server scenes
// in which kaz_mm and a probe plugin built with those flags run their hooks.
#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/server.h"

extern "C" float ProbeWithPluginFlags(float value);
extern "C" float ProbeAssumingAlignedStack(float value);

namespace {

using StackJob = void (*)(void* context);

// Calls job(context) with the stack pointer set to `top` less the argument
// and the return address: job is entered with esp == top - 8.
extern "C" void CallOnStack(StackJob job, void* context, void* top);
asm(R"(
  .text
  .globl CallOnStack
  .type CallOnStack, @function
CallOnStack:
  pushl %ebp
  movl %esp, %ebp
  movl 8(%ebp), %eax
  movl 12(%ebp), %ecx
  movl 16(%ebp), %esp
  pushl %ecx
  call *%eax
  movl %ebp, %esp
  popl %ebp
  ret
  .size CallOnStack, .-CallOnStack
)");

sigjmp_buf g_faultExit;
// Outside every stack the test runs on, so a fault's way back to the test is
// a plain switch of stacks (valgrind reads any other move as a new frame).
alignas(16) unsigned char g_faultStack[64 * 1024];

void OnFault(int) {
  siglongjmp(g_faultExit, 1);
}

// A stack of its own whose entry alignment the test chooses: `skew` bytes off
// what the i386 ABI promises (esp + 4 a multiple of 16 at entry).
class SkewedStack {
 public:
  explicit SkewedStack(int skew) : memory_(8 << 20) {
    auto end = reinterpret_cast<std::uintptr_t>(memory_.data() + memory_.size() - 64);
    top_ = reinterpret_cast<void*>((end & ~std::uintptr_t{15}) + 4 + skew);
  }

  // Runs the job there; false when it faulted.
  bool run(StackJob job, void* context) {
    stack_t alternate = {};
    alternate.ss_sp = g_faultStack;
    alternate.ss_size = sizeof(g_faultStack);
    sigaltstack(&alternate, nullptr);
    struct sigaction action = {}, previous = {};
    action.sa_handler = OnFault;
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigaction(SIGSEGV, &action, &previous);
    bool faulted = sigsetjmp(g_faultExit, 1) != 0;
    if (!faulted) CallOnStack(job, context, top_);
    sigaction(SIGSEGV, &previous, nullptr);
    return !faulted;
  }

  unsigned entryAlignment() const {
    const auto entry = reinterpret_cast<std::uintptr_t>(top_) - 8;
    return static_cast<unsigned>((entry + 4) & 15);
  }

 private:
  std::vector<unsigned char> memory_;
  void* top_;
};

const int kSkews[] = {0, 4, 8, 12};

void CallProbeWithPluginFlags(void* result) {
  *static_cast<float*>(result) = ProbeWithPluginFlags(2.0f);
}

void CallProbeAssumingAlignedStack(void* result) {
  *static_cast<float*>(result) = ProbeAssumingAlignedStack(2.0f);
}

TEST(StackAlignment, TheHarnessReallyMisalignsTheStack) {
  for (int skew : kSkews) {
    SCOPED_TRACE("skew " + std::to_string(skew));
    SkewedStack stack(skew);
    EXPECT_EQ(stack.entryAlignment(), static_cast<unsigned>(skew));
    float result = 0;
    // Code that trusts the ABI faults exactly when the stack breaks it.
    EXPECT_EQ(stack.run(CallProbeAssumingAlignedStack, &result), skew == 0);
  }
}

TEST(StackAlignment, CodeBuiltWithThePluginFlagsRealignsItself) {
  for (int skew : kSkews) {
    SCOPED_TRACE("skew " + std::to_string(skew));
    SkewedStack stack(skew);
    float result = 0;
    EXPECT_TRUE(stack.run(CallProbeWithPluginFlags, &result));
    EXPECT_EQ(result, 2.0f);
  }
}

// What a watch scene showed, gathered on the skewed stack and checked on the
// test's own.
struct SceneOutcome {
  bool viewOnAnchor = false;
  bool viewBack = false;
  std::vector<std::string> chat;
  std::size_t hudTexts = 0;
  int probeStores = -1;
  std::vector<std::string> errors;
};

// The aligned stores the loaded probe plugin has done.
int ProbeStores() {
  void* probe = dlopen(KAZ_ALIGN_PROBE_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  if (probe == nullptr) return -1;
  const auto* stores = static_cast<const int*>(dlsym(probe, "g_alignProbeStores"));
  const int count = stores != nullptr ? *stores : -1;
  dlclose(probe);
  return count;
}

// Loading, a level, a watch with its HUD line and packets, jump cycling,
// kaz_back, a player leaving, a level change and unloading: every hook of
// both plugins runs.
void PlayScene(void* out) {
  auto& outcome = *static_cast<SceneOutcome*>(out);
  sim::Server s;
  s.loadPlugin(KAZ_ALIGN_PROBE_PLUGIN);
  s.loadPlugin(KAZ_PLUGIN_PATH);
  s.startLevel("crossfire");
  sim::Client& alice = s.join("alice");
  sim::Client& bob = s.join("bob");
  sim::Client& carol = s.join("carol");
  s.runFrames(2);
  s.command(alice, "kaz bob");
  outcome.viewOnAnchor = s.viewEntityOf(alice) == s.anchorOf(bob);
  s.runFrames(100);
  s.pressJump(alice);
  s.runFrame();
  s.releaseJump(alice);
  s.runFrame();
  s.command(alice, "kaz_back");
  outcome.viewBack = s.viewEntityOf(alice) == alice.edict();
  s.command(alice, "kaz carol");
  s.leave(carol);
  s.runFrames(2);
  outcome.chat = s.chatOf(alice);
  outcome.hudTexts = s.hudOf(alice).size();
  s.changeLevel("bounce");
  s.runFrames(2);
  s.endLevel();
  s.unloadPlugin(1);
  outcome.probeStores = ProbeStores();
  s.shutdown();
  for (const sim::Error& e : s.errors()) outcome.errors.push_back(e.text);
}

TEST(StackAlignment, HooksRunOnAStackAlignedToFourBytesOnly) {
  for (int skew : kSkews) {
    SCOPED_TRACE("skew " + std::to_string(skew));
    SkewedStack stack(skew);
    SceneOutcome outcome;
    ASSERT_TRUE(stack.run(PlayScene, &outcome)) << "a hook faulted on an aligned store";
    // The probe's entry points and hooks ran, many times over.
    EXPECT_GT(outcome.probeStores, 100);
    EXPECT_TRUE(outcome.viewOnAnchor);
    EXPECT_TRUE(outcome.viewBack);
    const std::vector<std::string> expected = {
        "[KAZ] Setting view to 'bob'!\n", "[KAZ] Setting view to 'carol'!\n",
        "[KAZ] Reset to normal!\n", "[KAZ] Setting view to 'carol'!\n",
        "[KAZ] Reset to normal! (Target disconnected from server)\n"};
    EXPECT_EQ(outcome.chat, expected);
    EXPECT_GE(outcome.hudTexts, 1u);
    EXPECT_EQ(outcome.errors, std::vector<std::string>{});
  }
}

}  // namespace
