// Fixtures for the plugin's unit tests: a fresh simulated engine per test, the
// plugin's globals zeroed as in a freshly loaded library, and a failure for
// every error the engine or the host recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "players/slots.h"
#include "tests/unit/rig.h"

// Everything the plugin keeps, back to the zeroes a freshly loaded library has.
void ResetPluginState();

// `count` slots from `a` and from `b` hold the same values, member by member
// (their padding says nothing).
bool SameSlots(const PlayerSlot* a, const PlayerSlot* b, int count = 1);

// An engine and host, the plugin not yet loaded.
class EngineTest : public ::testing::Test {
 protected:
  virtual unit::Rig::Options EngineOptions() const { return {}; }
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<unit::Rig> engine;
  // The id under which the game registered "TextMsg" in PluginTest.
  int textMsgId = 0;
};

// The plugin loaded in the host's order, a level started, records cleared.
class PluginTest : public EngineTest {
 protected:
  void SetUp() override;
  // False for a game that registers its messages only after the plugin loaded.
  virtual bool TextMsgAtLoad() const { return true; }

  // A player entering: the engine's client, his slot set up, his user info
  // handed to the game once (access under the defaults) and his first think
  // (his anchor).
  edict_t* Join(int index, const char* name, bool bot = false);
  PlayerSlot& Slot(int index) { return g_playerSlots[index]; }

  META_RES Command(edict_t* player, const std::vector<std::string>& args);
  META_RES Think(edict_t* player);
  META_RES Jump(edict_t* player, bool pressed);
  META_RES UserInfo(edict_t* player, const char* info);
};
