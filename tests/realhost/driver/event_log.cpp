/*
 * Formats game events into text lines and appends them to a log through a file descriptor kept in
 * file-level state. The descriptor, the level counter, the clock pointer and the index callback
 * are set by separate calls, and logging works with whichever are in place. Without an open log,
 * events are dropped. The text helpers return static buffers, so their results must be used before
 * later calls overwrite them.
 */
#include "tests/realhost/driver/event_log.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

int g_logFile = -1;
globalvars_t* g_globals = nullptr;
int g_level = 0;
int (*g_indexOf)(const edict_t*) = nullptr;
bool g_quiet = false;

}  // namespace

void OpenEventLog() {
  if (g_logFile >= 0) return;
  const char* path = getenv("KAZ_RH_LOG");
  if (path == nullptr || path[0] == '\0') return;
#if defined(O_BINARY)
  // Lines end in \n alone on Windows too.
  g_logFile = open(path, O_WRONLY | O_CREAT | O_APPEND | O_BINARY, 0644);
#else
  g_logFile = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
#endif
}

void CloseEventLog() {
  if (g_logFile >= 0) close(g_logFile);
  g_logFile = -1;
}

void SetLogClock(globalvars_t* globals) {
  // Only the pointer is kept, so each event reads the current time through it; until it is set,
  // lines show g=0.000.
  g_globals = globals;
}

void NoteLevelStart() {
  ++g_level;
}

int LevelNumber() {
  return g_level;
}

void SetEventLogQuiet(bool quiet) {
  g_quiet = quiet;
}

bool EventLogQuiet() {
  return g_quiet;
}

void LogEvent(const char* format, ...) {
  if (g_logFile < 0 || g_quiet) return;
  char line[8192];
  const double now = g_globals != nullptr ? g_globals->time : 0.0;
  int used = snprintf(line, sizeof line, "L%d g=%.3f ", g_level, now);
  va_list values;
  va_start(values, format);
  used += vsnprintf(line + used, sizeof line - used - 1, format, values);
  va_end(values);
  // vsnprintf returns the length it wanted, not what fit. An overlong line is cut to 8190, the
  // index of its terminator, which the newline then replaces.
  if (used > static_cast<int>(sizeof line) - 2) used = sizeof line - 2;
  line[used++] = '\n';
  // One write per line: the two plugins append to the same file.
  if (write(g_logFile, line, used) < 0) return;
}

const char* Escaped(const char* text) {
  static char out[4096];
  size_t n = 0;
  if (text == nullptr) return "(null)";
  // Unsigned bytes keep 0xC3 printing as \xc3 rather than sign-extended. The margin of 5 leaves
  // room for a four-character escape and the terminator; longer text is cut.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
       *c != '\0' && n + 5 < sizeof out; ++c) {
    if (*c == '\n') {
      out[n++] = '\\';
      out[n++] = 'n';
    } else if (*c < 0x20 || *c >= 0x7f || *c == '\\') {
      n += snprintf(out + n, sizeof out - n, "\\x%02x", *c);
    } else {
      out[n++] = static_cast<char>(*c);
    }
  }
  out[n] = '\0';
  return out;
}

void SetIndexFunction(int (*indexOf)(const edict_t*)) {
  g_indexOf = indexOf;
}

int IndexOf(const edict_t* e) {
  if (e == nullptr || g_indexOf == nullptr) return -1;
  return g_indexOf(e);
}

const char* NameOf(const edict_t* e) {
  static char out[2][64];
  static int turn = 0;
  // Two buffers take turns, so one log call can hold two names; a third call overwrites the first.
  char* name = out[turn++ & 1];
  const int index = IndexOf(e);
  if (e != nullptr && g_globals != nullptr && index >= 1 && index <= g_globals->maxClients &&
      e->v.netname != 0) {
    snprintf(name, 64, "%s", g_globals->pStringBase + e->v.netname);
    // Names go into space-separated lines.
    for (char* c = name; *c != '\0'; ++c) {
      if (*c == ' ') *c = '_';
    }
  } else {
    // A null entity or an unset index function gives "#-1".
    snprintf(name, 64, "#%d", index);
  }
  return name;
}
