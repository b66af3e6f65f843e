/*
 * Turns the argument of "kaz" into a connected player or his anchor. Both entry points share one
 * search, so asking for the anchor and then the player gives the same person while the slots stay
 * unchanged.
 */
#include "control/lookup.h"

#include <limits.h>
#include <string.h>

#include "frame/host.h"
#include "players/slots.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a decimal number as "%d" would, but saturates instead of overflowing:
// a number too large for an int is out of every player range either way.
int ReadIndex(const char* text) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // No digits, as in "#" or "#bob", gives -1, while "#12x" reads as 12.
  if (*text < '0' || *text > '9') return -1;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Stops growing once past INT_MAX, so value stays below 10 * INT_MAX + 10 and fits a long
    // long: "99999999999" halts at 9999999999 and is returned as INT_MAX.
    if (value <= INT_MAX) value = value * 10 + (*text - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool IsConnectedPlayer(const edict_t* candidate) {
  return IsValidEntity(candidate) && g_playerSlots[EntityIndexOf(candidate)].connected != 0 &&
         !IsProxy(candidate);
}

edict_t* FindMatch(const char* text) {
  if (text == nullptr) return nullptr;
  if (text[0] == '#') {
    edict_t* candidate = PlayerByIndex(ReadIndex(text + 1));
    return IsConnectedPlayer(candidate) ? candidate : nullptr;
  }
  const int highest = HighestPlayerIndex();
  for (int i = 1; i <= highest; ++i) {
    edict_t* candidate = PlayerByIndex(i);
    if (!IsConnectedPlayer(candidate)) continue;
    // Case matters and the lowest index wins: "al" picks "Sally" in slot 2 over "al" in slot 5.
    if (strstr(STRING(candidate->v.netname), text) != nullptr) return candidate;
  }
  return nullptr;
}

}  // namespace

edict_t* FindTargetPlayer(const char* text) {
  return FindMatch(text);
}

edict_t* FindTargetAnchor(const char* text) {
  edict_t* match = FindMatch(text);
  return match != nullptr ? g_playerSlots[EntityIndexOf(match)].anchor : nullptr;
}
