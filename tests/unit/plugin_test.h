// Fixtures for the plugin's unit tests: a fresh fake engine per test, the
// plugin's globals zeroed as in a freshly loaded library, and a failure for
// every error the fake recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "players/slots.h"
#include "tests/unit/fake_engine.h"

// The id under which the game registered "TextMsg" in PluginTest.
constexpr int kTextMsgId = 77;

// Everything the plugin keeps, back to the zeroes a freshly loaded library has.
void ResetPluginState();

// An engine and host, the plugin not yet loaded.
class EngineTest : public ::testing::Test {
 protected:
  virtual fake::FakeEngine::Options EngineOptions() const { return {}; }
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<fake::FakeEngine> engine;
};

// The plugin loaded in the host's order, a level started, records cleared.
class PluginTest : public EngineTest {
 protected:
  void SetUp() override;

  // A player entering: the engine's client, his slot set up, his user info
  // handed to the game once (access under the defaults) and his first think
  // (his anchor).
  edict_t* Join(int index, const char* name, bool bot = false);
  PlayerSlot& Slot(int index) { return g_playerSlots[index]; }

  META_RES Command(edict_t* player, std::vector<std::string> args);
  META_RES Think(edict_t* player);
  META_RES Jump(edict_t* player, bool pressed);
  META_RES UserInfo(edict_t* player, const char* info);
};
