// The fuzzer: every input is an event program played against a fresh
// simulated server with the inspectable plugin; a broken invariant, an
// engine error or a sanitizer report ends the run with the input saved.
// KAZ_FUZZ_DESCRIBE=1 prints every input's steps and transcript (for
// replaying a saved input: kaz-fuzz-events FILE).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/event_runner.h"
#include "fuzz/kept_library.h"

namespace {

fuzz::KeptLibrary* g_library = nullptr;
bool g_describe = false;
unsigned long long g_inputs = 0;
unsigned long long g_events = 0;

void PrintTotals() {
  std::fprintf(stderr, "kaz-fuzz: %llu inputs, %llu events executed\n", g_inputs, g_events);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // Lives as long as the process: libFuzzer reads its counters to the end.
  g_library = new fuzz::KeptLibrary(KAZ_INSPECTABLE_PLUGIN);
  g_describe = std::getenv("KAZ_FUZZ_DESCRIBE") != nullptr;
  std::atexit(PrintTotals);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Program program = fuzz::Decode(data, size);
  fuzz::RunSettings settings;
  settings.pluginPath = KAZ_INSPECTABLE_PLUGIN;
  settings.beforeLoad = [] { g_library->restore(); };
  // The kept handle is what leaves the library mapped.
  settings.toleratedErrors = {"is still mapped after dlclose"};
  settings.transcriptLines = 60;
  const fuzz::RunReport report = fuzz::RunProgram(program, settings);
  ++g_inputs;
  g_events += static_cast<unsigned long long>(report.executed);
  if (g_describe || report.violation) {
    // A step's text may hold a zero byte: write the description whole.
    const std::string text = fuzz::Describe(report);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  if (report.violation) std::abort();
  return 0;
}
