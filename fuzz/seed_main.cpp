// kaz-fuzz-seed: turns scenario files into inputs of the event fuzzer.
//   kaz-fuzz-seed OUT_DIR SCENARIO...
// Each scenario becomes OUT_DIR/<its name>.hlds.seed and <its name>.xash3d.seed,
// one per engine (only the named one for a story that names its engine);
// scenarios that provoke engine errors on purpose are left out, since they
// fail at once.
#include <fstream>
#include <iostream>
#include <string>

#include "fuzz/scenario_program.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: kaz-fuzz-seed OUT_DIR SCENARIO...\n";
    return 2;
  }
  const std::string out = argv[1];
  int written = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    try {
      const fuzz::ScenarioProgram converted = fuzz::FromScenario(sim::Scenario::Load(path));
      if (converted.expectsErrors) {
        std::cout << path << ": left out (it expects engine errors)\n";
        continue;
      }
      std::string name = path.substr(path.find_last_of('/') + 1);
      name = name.substr(0, name.find_last_of('.'));
      for (const bool xash3d : {false, true}) {
        if (converted.namesEngine && converted.program.setup.xash3d != xash3d) continue;
        fuzz::Program program = converted.program;
        program.setup.xash3d = xash3d;
        const std::vector<std::uint8_t> bytes = fuzz::Encode(program);
        std::string file = out;
        file.append("/").append(name).append(xash3d ? ".xash3d" : ".hlds").append(".seed");
        std::ofstream stream(file, std::ios::binary);
        stream.write(reinterpret_cast<const char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()));
        if (!stream) throw std::runtime_error(file + ": cannot be written");
        ++written;
      }
    } catch (const std::exception& e) {
      std::cerr << e.what() << '\n';
      return 1;
    }
  }
  std::cout << written << " seeds written to " << out << '\n';
  return 0;
}
