// The fake must refuse what the real engine refuses; otherwise a plugin that
// passes here could still end a real server.
#include <functional>

#include "tests/unit/plugin_test.h"

namespace {

using fake::FakeEngine;

// One case of the table below: what names it in the failure trace, and act makes the offending
// calls on the engine passed in, with no state from outside.
struct FatalCase {
  const char* what;
  std::function<void(FakeEngine&)> act;
};

TEST_F(EngineTest, EngineRecordsEveryCallThatWouldEndARealServer) {
  const FatalCase cases[] = {
      {"SetView for the world", [](FakeEngine& e) { e.SetView(e.Edict(0), e.Edict(0)); }},
      {"SetView for an entity past the clients",
       [](FakeEngine& e) { e.SetView(e.Edict(9), e.Edict(1)); }},
      {"SetView to no entity", [](FakeEngine& e) { e.SetView(e.Edict(1), nullptr); }},
      {"entity of class name 0", [](FakeEngine& e) { e.CreateNamedEntity(0); }},
      {"model that was not precached",
       [](FakeEngine& e) { e.SetModel(e.CreateEntity("func_wall"), "sprites/laserdot.spr"); }},
      {"message to a non-client",
       [](FakeEngine& e) {
         e.MessageBegin(MSG_ONE, SVC_TEMPENTITY, nullptr, e.Edict(0));
         e.MessageEnd();
       }},
      {"user message over 192 bytes",
       [](FakeEngine& e) {
         e.SetUserMsgId(77);
         e.MessageBegin(MSG_ONE, 77, nullptr, e.AddPlayer(1, "a"));
         e.WriteByte(3);
         e.WriteString(std::string(190, 'x').c_str());  // 1 + 191 = 192 bytes: fine
         // One byte more takes the message from 192 to 193, and that is what has to be recorded.
         e.WriteByte(0);
         e.MessageEnd();
       }},
      {"HUD text of 512 characters",
       [](FakeEngine& e) {
         e.MessageBegin(MSG_ONE, SVC_TEMPENTITY, nullptr, e.AddPlayer(1, "a"));
         // One character more than the 511 that the accepting test below sends without an error.
         e.WriteString(std::string(512, 'x').c_str());
         e.MessageEnd();
       }},
      {"message of a type the game never registered",
       [](FakeEngine& e) {
         // The same type 77 as in the 192-byte case, but without SetUserMsgId before it. Only the
         // missing registration makes this message wrong.
         e.MessageBegin(MSG_ONE, 77, nullptr, e.AddPlayer(1, "a"));
         e.MessageEnd();
       }},
      {"byte out of range",
       [](FakeEngine& e) {
         e.MessageBegin(MSG_ONE, SVC_TEMPENTITY, nullptr, e.AddPlayer(1, "a"));
         e.WriteByte(257);
         e.MessageEnd();
       }},
      {"edict offset of a pointer that is no edict",
       [](FakeEngine& e) {
         edict_t stray{};
         e.EntOffsetOfPEntity(&stray);
       }},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh engine for each case: an id set by an earlier case would make type 77 known and hide
    // the unregistered message.
    engine = std::make_unique<FakeEngine>();
    c.act(*engine);
    EXPECT_FALSE(engine->Errors().empty());
    // The errors were expected and have been checked. After the last case this engine stays with
    // the fixture, so none are left on it.
    engine->ClearErrors();
  }
}

// The near side of the limits above: 511 characters of HUD text, and a registered user message of
// 1 + 190 + 1 = 192 bytes. A fake that refused these would fail correct plugins.
TEST_F(EngineTest, EngineAcceptsWhatTheRealEngineAccepts) {
  edict_t* player = engine->AddPlayer(1, "a");
  engine->SetView(player, engine->Edict(0));
  engine->MessageBegin(MSG_ONE, SVC_TEMPENTITY, nullptr, player);
  engine->WriteString(std::string(511, 'x').c_str());
  engine->MessageEnd();
  engine->SetUserMsgId(77);
  engine->MessageBegin(MSG_ONE, 77, nullptr, player);
  engine->WriteByte(3);
  engine->WriteString(std::string(190, 'x').c_str());
  engine->MessageEnd();
  EXPECT_TRUE(engine->Errors().empty());
  EXPECT_EQ(engine->Messages().size(), 2u);
}

TEST_F(EngineTest, FreedEntityIsGoneForIndexLookupsAndReusedOnlyLater) {
  engine->SetTime(10.0f);
  edict_t* prop = engine->CreateEntity("func_wall");
  const int index = engine->IndexOfEdict(prop);
  // The flag only marks the entity; FreeFlaggedEntities does the freeing, so the lookup is made
  // after it.
  prop->v.flags |= FL_KILLME;
  engine->FreeFlaggedEntities();
  EXPECT_EQ(engine->PEntityOfEntIndex(index), nullptr);
  EXPECT_NE(engine->CreateEntity("func_wall"), prop);
  // At 10.0, the time of the freeing, a new entity must get another edict. At 10.6, 0.6 s later,
  // the old one is given out again.
  engine->SetTime(10.6f);
  EXPECT_EQ(engine->CreateEntity("func_wall"), prop);
}

TEST_F(EngineTest, UserInfoAnswersValuesByKey) {
  char info[] = "\\name\\bob\\_pw\\secret\\rate\\";
  EXPECT_STREQ(engine->InfoKeyValue(info, "_pw"), "secret");
  EXPECT_STREQ(engine->InfoKeyValue(info, "name"), "bob");
  EXPECT_STREQ(engine->InfoKeyValue(info, "rate"), "");
  // A key must match as a whole: "_p" is only the start of "_pw" and gets the same empty answer as
  // "rate", which has no value.
  EXPECT_STREQ(engine->InfoKeyValue(info, "_p"), "");
}

}  // namespace
