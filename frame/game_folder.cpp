#include "frame/game_folder.h"

#include <stddef.h>

#include "frame/host.h"

GameFolder g_gameFolder = kGameOther;

namespace {

// The engine copies its folder text without a bound; its own holds a path of
// at most 260 bytes.
constexpr size_t kGameDirBufferSize = 512;

// ASCII only, as folder names are: the C library's case-blind comparison is
// not spelt the same on every target.
bool SameFolderName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    if (ca != *b) return false;
  }
  return *a == *b;
}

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
  g_gameFolder =
      SameFolderName(name, "cstrike") || SameFolderName(name, "czero") ? kGameCstrike : kGameOther;
}
