// One line per event, appended to the file KAZ_RH_LOG names, shared by the
// driver and the recorder (each line one write, so the two interleave whole).
// Every line starts with the level number and the engine's game time.
#pragma once

#include "sdk/engine.h"

void OpenEventLog();
void CloseEventLog();
void SetLogClock(globalvars_t* globals);
void NoteLevelStart();
int LevelNumber();
#if defined(_WIN32)
// MinGW's own printf family (__USE_MINGW_ANSI_STDIO), which knows %zu.
#define RH_PRINTF_FORMAT gnu_printf
#else
#define RH_PRINTF_FORMAT printf
#endif
void LogEvent(const char* format, ...) __attribute__((format(RH_PRINTF_FORMAT, 1, 2)));

// While quiet, LogEvent writes nothing: the load benchmark's measured frames
// must not pay for a log that a production server does not keep.
void SetEventLogQuiet(bool quiet);
bool EventLogQuiet();

// The text with every byte outside printable ASCII, and the backslash, as \xNN
// (a newline as \n), so a line stays one line.
const char* Escaped(const char* text);
// A player's name or "#index" when the entity is no player.
const char* NameOf(const edict_t* e);
int IndexOf(const edict_t* e);
void SetIndexFunction(int (*indexOf)(const edict_t*));
