#include "frame/game_folder.h"

#include <stddef.h>

#include "frame/ascii_text.h"
#include "frame/host.h"

GameFolder g_gameFolder = kGameOther;

namespace {

// The engine copies its folder text without a bound; its own holds a path of
// at most 260 bytes.
constexpr size_t kGameDirBufferSize = 512;

}  // namespace

void LearnGameFolder() {
  char text[kGameDirBufferSize] = "";
  g_engfuncs.pfnGetGameDir(text);
  text[sizeof text - 1] = '\0';
  // Some engine builds hand the whole path: the folder is its last part.
  const char* name = text;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  g_gameFolder = EqualsIgnoringAsciiCase(name, "cstrike") || EqualsIgnoringAsciiCase(name, "czero")
                     ? kGameCstrike
                     : kGameOther;
}
