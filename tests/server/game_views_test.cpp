// A game that sets views itself (Counter-Strike): its spawn and death call
// SetView(player, player), its camera takes the view, and a dead player sees
// its spectator view. A watch yields to each and comes back, silently, when
// the game gives the watcher his own view and he is no spectator; while it
// waits he gets no details, nobody is left out of his packets and his jump
// belongs to the game.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/server/server_test.h"

namespace {

const char kReset[] = "[KAZ] Reset to normal!\n";
const char kAtSpawn[] = "[KAZ] Setting view to 'bob' when you spawn!\n";
const char kTargetLeft[] = "[KAZ] Reset to normal! (Target disconnected from server)\n";

class GameViewsTest : public ServerTest {
 protected:
  // alice (team 2) watches bob (team 1); carl (team 2) keeps his team alive.
  void watchAfterCommencing() {
    start();
    alice_ = &joinAndThink("alice");
    bob_ = &joinAndThink("bob");
    carl_ = &joinAndThink("carl");
    dave_ = &joinAndThink("dave");
    server().command(alice(), "kaz bob");
    server().runFrame();
    ASSERT_EQ(server().viewEntityOf(alice()), server().anchorOf(bob()));
  }

  sim::Client& alice() { return *alice_; }
  sim::Client& bob() { return *bob_; }
  sim::Client& carl() { return *carl_; }
  sim::Client& dave() { return *dave_; }

  bool watching() { return server().viewEntityOf(alice()) == server().anchorOf(bob()); }

  // Whether bob is in alice's last packet, and none of the anchors.
  bool bobSentToAlice() {
    const int bobIndex = bob().index();
    const edict_t* anchor = server().anchorOf(bob());
    bool bobSent = false;
    for (const sim::PacketEntry& p : server().lastPacket(alice())) {
      if (p.number == bobIndex) bobSent = true;
      if (anchor != nullptr && p.number == static_cast<int>(anchor - server().engine().edicts()))
        return false;
    }
    return bobSent;
  }

  std::size_t hudCount() { return server().hudOf(alice()).size(); }

  // The plugin's own SetView calls (the game's do not pass its table).
  std::uint64_t pluginSetViews() { return server().engineCalls(sim::slot::SetView); }

  // A camera takes alice's view: the game's trigger_camera, or another
  // plugin's entity of its own set as her view. Null if none could be made.
  edict_t* holdAliceWithCamera(bool gameCamera) {
    if (gameCamera) {
      server().camera(alice(), true);
      return server().viewEntityOf(alice());
    }
    const float above[3] = {0, 0, 96};
    edict_t* camera = server().engine().spawnGameEntity("info_target", "", above);
    if (camera != nullptr) server().engine().setView(alice().edict(), camera);
    return camera;
  }
  void releaseAliceFromCamera(bool gameCamera) {
    if (gameCamera) {
      server().camera(alice(), false);
    } else {
      server().engine().setView(alice().edict(), alice().edict());
    }
  }

  // No details, bob in the packets, no view change of the plugin's.
  void expectSuspended(const char* what) {
    SCOPED_TRACE(what);
    const std::size_t hud = hudCount();
    const std::uint64_t setViews = pluginSetViews();
    server().wait(1.5f);
    EXPECT_EQ(hudCount(), hud) << "no details of bob while the game shows its own view";
    EXPECT_TRUE(bobSentToAlice()) << "bob is not left out of alice's packets";
    EXPECT_EQ(pluginSetViews(), setViews);
  }

  // A jump on a camera not ours: no step to the next player, no text.
  void expectNoCyclingOn(const edict_t* camera) {
    const std::vector<std::string> chat = chatOf(alice());
    tapJump(alice());
    EXPECT_EQ(server().viewEntityOf(alice()), camera) << "no cycling on a camera";
    EXPECT_EQ(chatOf(alice()), chat);
  }

  // The watch is back at the next think, with no text; details follow.
  void expectWatchBack(const char* what) {
    SCOPED_TRACE(what);
    const std::vector<std::string> chat = chatOf(alice());
    server().runFrame();
    EXPECT_TRUE(watching()) << server().describe(server().viewEntityOf(alice()));
    EXPECT_EQ(chatOf(alice()), chat) << "silently";
    const std::size_t hud = hudCount();
    server().wait(1.0f);
    EXPECT_GT(hudCount(), hud) << "details of bob again";
    EXPECT_FALSE(bobSentToAlice());
  }

  void kill(sim::Client& c) { server().kill(c); }

 private:
  sim::Client* alice_ = nullptr;
  sim::Client* bob_ = nullptr;
  sim::Client* carl_ = nullptr;
  sim::Client* dave_ = nullptr;
};

TEST_P(GameViewsTest, EveryRoundRestartGivesTheWatchBackAtTheNextThinkSilently) {
  watchAfterCommencing();
  for (const char* what : {"sv_restart", "a new round after bob's team lost"}) {
    SCOPED_TRACE(what);
    const std::uint64_t setViews = pluginSetViews();
    if (std::string(what) == "sv_restart") {
      server().restartRound();
    } else {
      kill(bob());
      kill(dave());
      // The round is won; 5 s later every player spawns again.
      for (int frame = 0; frame < 600 && !server().game().alive(bob().edict()); ++frame) {
        server().runFrame();
      }
    }
    EXPECT_EQ(server().viewEntityOf(alice()), alice().edict())
        << "the game's SetView(alice, alice)";
    EXPECT_EQ(pluginSetViews(), setViews);
    expectWatchBack(what);
  }
  // The class and team bob joined (joinclass 1, team 1), after every spawn.
  EXPECT_EQ(server().hudOf(alice()).back().text.rfind("bob (1 1)\nH:100", 0), 0u)
      << server().hudOf(alice()).back().text;
}

TEST_P(GameViewsTest, ADeadWatcherSeesTheGamesSpectatorViewAndHisJumpIsTheGames) {
  watchAfterCommencing();
  kill(alice());
  EXPECT_EQ(server().viewEntityOf(alice()), alice().edict());
  EXPECT_EQ(alice().edict()->v.iuser1, 2) << "the death camera";
  expectSuspended("death camera");
  server().wait(1.6f);
  ASSERT_EQ(alice().edict()->v.iuser1, 3) << "observer modes after 3 s";
  expectSuspended("observer mode");

  const std::vector<std::string> chat = chatOf(alice());
  for (const int mode : {4, 5, 6, 3}) {
    server().host().setDispatchLog(true);
    server().host().clearDispatchLog();
    tapJump(alice());
    EXPECT_EQ(alice().edict()->v.iuser1, mode) << "the press changes the game's mode";
    for (const sim::DispatchLogEntry& d : server().host().dispatchLog()) {
      if (d.plugin == 0 && d.slot == sim::game_slot::CmdStart) {
        EXPECT_EQ(d.mres, MRES_IGNORED);
      }
    }
    server().host().setDispatchLog(false);
  }
  EXPECT_EQ(chatOf(alice()), chat) << "no cycling";
  EXPECT_EQ(server().viewEntityOf(alice()), alice().edict());

  server().restartRound();
  EXPECT_EQ(alice().edict()->v.iuser1, 0);
  expectWatchBack("respawned");
}

TEST_P(GameViewsTest, TheGamesCameraSuspendsTheWatchUntilItGivesHimHisOwnView) {
  watchAfterCommencing();
  server().camera(alice(), true);
  const edict_t* camera = server().viewEntityOf(alice());
  ASSERT_NE(camera, alice().edict());
  ASSERT_NE(camera, server().anchorOf(bob()));
  expectSuspended("on the camera");
  EXPECT_EQ(server().viewEntityOf(alice()), camera) << "the plugin leaves the camera alone";
  expectNoCyclingOn(camera);

  server().camera(alice(), false);
  expectWatchBack("the camera let him go");
}

// Another plugin's camera: its SetView is that plugin's own engine call and
// reaches no engine hook of ours; the engine names the view at alice's next
// packet. The watch yields to it as to the game's camera, and kaz_back then
// leaves it alone.
TEST_P(GameViewsTest, AnotherPluginsViewSuspendsTheWatchUntilHisOwnViewIsBack) {
  for (const bool kazBack : {false, true}) {
    SCOPED_TRACE(kazBack ? "kaz_back while it holds" : "it lets him go");
    watchAfterCommencing();
    edict_t* camera = holdAliceWithCamera(false);
    ASSERT_NE(camera, nullptr);
    server().runFrame();
    expectSuspended("on the other plugin's camera");
    EXPECT_EQ(server().viewEntityOf(alice()), camera);
    expectNoCyclingOn(camera);

    if (kazBack) {
      const std::uint64_t setViews = pluginSetViews();
      server().command(alice(), "kaz_back");
      EXPECT_EQ(chatOf(alice()).back(), kReset);
      EXPECT_EQ(pluginSetViews(), setViews) << "its camera stays";
      EXPECT_EQ(server().viewEntityOf(alice()), camera);
    }
    server().engine().setView(alice().edict(), alice().edict());
    server().runFrame();
    if (kazBack) {
      const std::size_t hud = hudCount();
      server().wait(1.5f);
      EXPECT_EQ(server().viewEntityOf(alice()), alice().edict()) << "no watch comes back";
      EXPECT_EQ(hudCount(), hud);
    } else {
      expectWatchBack("his own view again");
    }
    endServer();
    if (HasFailure()) return;
  }
}

// A new kaz while a camera holds the player (the game's trigger_camera or
// another plugin's view), whether a watch of his was suspended by it or he
// watched nobody: the camera keeps his view, he is told of the new watch, and
// it starts only once the camera lets him go.
TEST_P(GameViewsTest, ANewKazUnderACameraIsKeptUntilTheCameraLetsHimGo) {
  for (const bool gameCamera : {true, false}) {
    for (const bool watchedBefore : {true, false}) {
      SCOPED_TRACE(std::string(gameCamera ? "the game's camera" : "another plugin's view") +
                   (watchedBefore ? ", a watch suspended" : ", no watch before"));
      watchAfterCommencing();
      if (!watchedBefore) server().command(alice(), "kaz_back");
      edict_t* camera = holdAliceWithCamera(gameCamera);
      ASSERT_NE(camera, nullptr);
      server().runFrame();
      ASSERT_NE(camera, alice().edict());
      const std::uint64_t setViews = pluginSetViews();

      server().command(alice(), "kaz carl");
      EXPECT_EQ(chatOf(alice()).back(), "[KAZ] Setting view to 'carl'!\n");
      EXPECT_EQ(server().viewEntityOf(alice()), camera) << "the camera keeps his view";
      EXPECT_EQ(pluginSetViews(), setViews);
      expectSuspended("the new watch waits");
      EXPECT_EQ(server().viewEntityOf(alice()), camera);

      releaseAliceFromCamera(gameCamera);
      server().runFrames(2);
      EXPECT_EQ(server().viewEntityOf(alice()), server().anchorOf(carl()))
          << "carl's watch once the camera let him go: "
          << server().describe(server().viewEntityOf(alice()));
      endServer();
      if (HasFailure()) return;
    }
  }
}

// kaz_back typed by a player who watches nobody while a camera holds him:
// only the text, the camera keeps his view.
TEST_P(GameViewsTest, KazBackWithoutAWatchLeavesACameraAlone) {
  for (const bool gameCamera : {true, false}) {
    SCOPED_TRACE(gameCamera ? "the game's camera" : "another plugin's view");
    watchAfterCommencing();
    server().command(alice(), "kaz_back");
    edict_t* camera = holdAliceWithCamera(gameCamera);
    ASSERT_NE(camera, nullptr);
    server().runFrame();
    const std::uint64_t setViews = pluginSetViews();
    server().command(alice(), "kaz_back");
    EXPECT_EQ(chatOf(alice()).back(), kReset);
    EXPECT_EQ(pluginSetViews(), setViews);
    EXPECT_EQ(server().viewEntityOf(alice()), camera) << "the camera keeps his view";
    endServer();
    if (HasFailure()) return;
  }
}

TEST_P(GameViewsTest, KazWhileDeadStartsTheWatchAtTheNextSpawn) {
  start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  joinAndThink("carl");
  server().kill(alice);
  server().wait(3.5f);
  const std::uint64_t setViews = pluginSetViews();

  server().command(alice, "kaz bob");
  EXPECT_EQ(chatOf(alice).back(), kAtSpawn);
  EXPECT_EQ(server().viewEntityOf(alice), alice.edict()) << "the spectator view stays";
  EXPECT_EQ(pluginSetViews(), setViews);
  const std::size_t hud = server().hudOf(alice).size();
  server().wait(1.5f);
  EXPECT_EQ(server().hudOf(alice).size(), hud);

  server().restartRound();
  server().runFrame();
  EXPECT_EQ(server().viewEntityOf(alice), server().anchorOf(bob));
}

// mp_fadetoblack: the game leaves iuser1 at 0 while he dies; he is dead all
// the same, and the watch waits for his spawn.
TEST_P(GameViewsTest, UnderFadeToBlackADeadWatchersWatchWaitsForHisSpawn) {
  watchAfterCommencing();
  server().setFadeToBlack(true);
  kill(alice());
  ASSERT_EQ(alice().edict()->v.iuser1, 0) << "no death camera mode while fading to black";
  ASSERT_NE(alice().edict()->v.deadflag, 0);
  expectSuspended("fading to black");
  server().wait(1.6f);
  ASSERT_EQ(alice().edict()->v.iuser1, 3) << "observer modes after 3 s";
  EXPECT_EQ(alice().edict()->v.health, 1.0f) << "an observer's health";
  expectSuspended("observer mode");
  server().restartRound();
  expectWatchBack("respawned");
}

// kaz typed by a player the game shows its own view: never a confirmation of
// a watch he does not see. He is told it starts at his spawn, and it does.
TEST_P(GameViewsTest, KazWhileTheGameShowsItsOwnViewIsKeptForHisSpawnAndSaysSo) {
  struct Case {
    const char* what;
    bool fade;
    bool spectator;   // then joins the Spectator team
    bool unassigned;  // never joined a team
  };
  const Case cases[] = {
      {"dead, death camera", false, false, false},
      {"dead, fading to black", true, false, false},
      {"on the Spectator team", false, true, false},
      {"never joined a team", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    joinAndThink("bob");
    joinAndThink("carl");
    sim::Client& alice = server().join("alice");
    server().runFrame();
    if (!c.unassigned) {
      server().joinTeam(alice, 2);
      server().runFrame();
      server().setFadeToBlack(c.fade);
      server().kill(alice);
      server().wait(c.spectator ? 3.5f : 0.5f);
      if (c.spectator) server().spectate(alice);
    }
    const edict_t* gameView = server().viewEntityOf(alice);
    const std::uint64_t setViews = pluginSetViews();
    const std::size_t hud = server().hudOf(alice).size();
    server().command(alice, "kaz bob");
    EXPECT_EQ(chatOf(alice).back(), kAtSpawn);
    server().wait(1.5f);
    EXPECT_EQ(server().viewEntityOf(alice), gameView) << "the game's view stays";
    EXPECT_EQ(pluginSetViews(), setViews);
    EXPECT_EQ(server().hudOf(alice).size(), hud) << "no details of a watch he does not see";

    // A round spawns only players in a team.
    server().restartRound();
    server().runFrame();
    if (c.spectator || c.unassigned) {
      EXPECT_EQ(server().viewEntityOf(alice), gameView) << "not spawned: still waiting";
      server().joinTeam(alice, 2);
      server().runFrame();
    }
    EXPECT_EQ(server().viewEntityOf(alice), server().anchorOf(server().client("bob")))
        << "at his spawn";
    EXPECT_EQ(chatOf(alice).back(), kAtSpawn) << "silently";
    endServer();
    if (HasFailure()) return;
  }
}

// A target who dies: the watch stays and waits for his spawn. His anchor
// stays where he fell, looking as he looked, no details of him are sent, and
// the jump still steps on.
TEST_P(GameViewsTest, ADeadTargetsAnchorStaysWhereHeFellAndNoDetailsOfHimAreSent) {
  watchAfterCommencing();
  server().setAngles(bob(), {10.0f, 90.0f, 0.0f});
  server().runFrame();
  const edict_t* anchor = server().anchorOf(bob());
  const std::vector<float> fell = {anchor->v.origin[0], anchor->v.origin[1], anchor->v.origin[2],
                                   anchor->v.angles[0], anchor->v.angles[1]};
  auto anchorNow = [&] {
    return std::vector<float>{anchor->v.origin[0], anchor->v.origin[1], anchor->v.origin[2],
                              anchor->v.angles[0], anchor->v.angles[1]};
  };
  kill(bob());
  // The game moves a dead player with its camera.
  server().setOrigin(bob(), {500.0f, 300.0f, 40.0f});
  server().setAngles(bob(), {0.0f, 180.0f, 0.0f});
  const std::size_t hud = hudCount();
  server().wait(1.5f);
  EXPECT_EQ(anchorNow(), fell) << "death camera";
  EXPECT_EQ(hudCount(), hud) << "no details of a dead target";
  EXPECT_TRUE(watching());
  server().wait(2.0f);
  ASSERT_EQ(bob().edict()->v.iuser1, 3);
  ASSERT_EQ(bob().edict()->v.health, 1.0f);
  EXPECT_EQ(anchorNow(), fell) << "observer mode";
  EXPECT_EQ(hudCount(), hud) << "no H:1 of an observer";

  server().restartRound();
  server().runFrames(2);
  EXPECT_NE(anchorNow(), fell) << "the anchor follows him from his spawn on";
  EXPECT_FLOAT_EQ(anchor->v.origin[0], bob().edict()->v.origin[0]);
  server().wait(1.0f);
  ASSERT_GT(hudCount(), hud);
  const std::string text = server().hudOf(alice()).back().text;
  EXPECT_EQ(text.rfind("bob (", 0), 0u) << text;
  EXPECT_NE(text.find(")\nH:100 "), std::string::npos) << text;

  kill(bob());
  server().runFrame();
  tapJump(alice());
  EXPECT_EQ(server().viewEntityOf(alice()), server().anchorOf(carl())) << "the next player";
}

// kaz_back, the target's departure, the level's end and the unload end a
// suspended watch as a seen one, but leave the view the game set alone: its
// camera stays, and a dead player keeps the game's spectator view (the game
// set his own view at the death).
TEST_P(GameViewsTest, EndsOfASuspendedWatchLeaveTheGamesViewAlone) {
  struct Suspension {
    const char* what;
    bool camera;
  };
  struct End {
    const char* what;
    const char* text;  // null: no text
    bool levelEnds;
  };
  const End ends[] = {
      {"kaz_back", kReset, false},           {"bob leaves", kTargetLeft, false},
      {"the level changes", nullptr, true},  {"the unload", nullptr, true},
      {"meta force_unload", nullptr, false},
  };
  for (const Suspension& way : {Suspension{"the camera", true}, Suspension{"death", false}}) {
    for (const End& end : ends) {
      // The level's end (the unload waits for it) frees the game's camera
      // too; only death is shown there.
      const bool levelEnds = end.levelEnds;
      if (way.camera && levelEnds) continue;
      SCOPED_TRACE(std::string(way.what) + ", " + end.what);
      watchAfterCommencing();
      if (way.camera) {
        server().camera(alice(), true);
      } else {
        kill(alice());
      }
      server().runFrame();
      const edict_t* gameView = server().viewEntityOf(alice());
      const std::vector<std::string> chat = chatOf(alice());
      const std::uint64_t setViews = pluginSetViews();

      const std::string e = end.what;
      if (e == "kaz_back") {
        server().command(alice(), "kaz_back");
      } else if (e == "bob leaves") {
        server().leave(bob());
      } else if (e == "the level changes") {
        server().changeLevel("de_dust");
      } else if (e == "meta force_unload") {
        server().forceUnloadPlugin(0);
      } else {
        server().unloadPlugin(0);
        server().changeLevel("de_dust");
      }

      std::vector<std::string> expected = chat;
      if (end.text != nullptr) expected.push_back(end.text);
      EXPECT_EQ(chatOf(alice()), expected);
      // Only the leaver himself gets his own view from the plugin (at a level
      // end HLDS disconnects the four players, and each leaver gets his; an
      // unloaded plugin sees none of it).
      const bool leaversAtLevelEnd =
          GetParam().engine == sim::EngineKind::Hlds && e == "the level changes";
      const std::uint64_t leavers = e == "bob leaves" ? 1 : leaversAtLevelEnd ? 4 : 0;
      EXPECT_EQ(pluginSetViews(), setViews + leavers) << "none for alice";
      if (e == "kaz_back" || e == "bob leaves") {
        EXPECT_EQ(server().viewEntityOf(alice()), gameView);
        // Over: the next spawn brings no watch back.
        if (way.camera) server().camera(alice(), false);
        server().restartRound();
        server().runFrames(3);
        EXPECT_EQ(server().viewEntityOf(alice()), alice().edict());
        EXPECT_EQ(hudCount(), server().hudOf(alice()).size());
        const std::size_t hud = hudCount();
        server().wait(1.5f);
        EXPECT_EQ(hudCount(), hud);
      } else if (levelEnds) {
        server().runFrames(3);
        EXPECT_EQ(server().viewEntityOf(alice()), alice().edict());
      } else {
        server().runFrames(3);
        EXPECT_EQ(server().viewEntityOf(alice()), gameView) << "the camera stays";
      }
      endServer();
      if (HasFailure()) return;
    }
  }
}

TEST_P(GameViewsTest, TheGameHasItsOwnTextMsgIdAndHidesUnassignedPlayers) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = s.join("bob");
  s.runFrame();
  // Unassigned: the game sends him to nobody, and has him watch nobody.
  auto sent = [&](const sim::Client& to, const sim::Client& who) {
    for (const sim::PacketEntry& p : s.lastPacket(to)) {
      if (p.number == who.index()) return true;
    }
    return false;
  };
  EXPECT_FALSE(sent(alice, bob));
  s.joinTeam(bob, 1);
  s.runFrame();
  EXPECT_TRUE(sent(alice, bob));

  s.command(alice, "kaz bob");
  const std::vector<sim::Message>& messages = s.messagesTo(alice);
  const auto chat = std::find_if(messages.rbegin(), messages.rend(), [](const sim::Message& m) {
    return m.kind == sim::MessageKind::Chat;
  });
  ASSERT_NE(chat, messages.rend());
  EXPECT_EQ(chat->typeName, "TextMsg");
  EXPECT_EQ(chat->type, 77) << "cs.so's own id";
  EXPECT_EQ(chat->text, "[KAZ] Setting view to 'bob'!\n");
  // A passed-on kaz_back is the game's unknown command.
  s.command(alice, "kaz_back");
  EXPECT_EQ(s.chatOf(alice).back(), "#Game_unknown_command");
  EXPECT_EQ(chatOf(alice).back(), kReset);
}

INSTANTIATE_TEST_SUITE_P(
    Cstrike, GameViewsTest,
    ::testing::Values(
        ServerSetup{sim::EngineKind::Hlds, sim::HostKind::MetamodP, sim::GameKind::Cstrike},
        ServerSetup{sim::EngineKind::Xash3d, sim::HostKind::MetamodP, sim::GameKind::Cstrike},
        ServerSetup{sim::EngineKind::Hlds, sim::HostKind::MetamodR, sim::GameKind::Cstrike}),
    SetupName);

// Half-Life's "spectate" makes a player a spectator without a SetView of the
// game's: the think must see it by itself.
class SpectatorWithoutSetViewTest : public ServerTest {};

TEST_P(SpectatorWithoutSetViewTest, AWatcherWhoSpectatesGetsHisOwnViewNoDetailsAndTheTargetIsSent) {
  start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  server().command(alice, "kaz bob");
  server().runFrame();
  ASSERT_EQ(server().viewEntityOf(alice), server().anchorOf(bob));
  server().spectate(alice);
  ASSERT_NE(alice.edict()->v.iuser1, 0);
  server().runFrame();
  EXPECT_EQ(server().viewEntityOf(alice), alice.edict())
      << "his packets are built from his own place, not bob's anchor";
  const std::size_t hud = server().hudOf(alice).size();
  server().wait(1.5f);
  EXPECT_EQ(server().hudOf(alice).size(), hud) << "no details while a spectator";
  bool bobSent = false;
  for (const sim::PacketEntry& p : server().lastPacket(alice)) bobSent |= p.number == bob.index();
  EXPECT_TRUE(bobSent) << "bob is not left out of a spectator's packets";
}

// A new kaz while a spectator, of another player or of the same one, before
// his think or after it and his packets: the engine must not go on looking
// through bob's anchor (the game set no view), neither while the watch waits,
// nor at kaz_back, nor once bob has left and his anchor is freed.
TEST_P(SpectatorWithoutSetViewTest, ANewKazOfASpectatorLeavesNoViewOnTheOldAnchor) {
  struct Case {
    const char* when;
    const char* newTarget;
    int framesAfterSpectate;
    int framesAfterNewKaz;
    bool bobLeaves;  // instead of alice's kaz_back
  };
  const Case cases[] = {
      {"kaz_back before his think", "carl", 0, 0, false},
      {"kaz_back after his think", "carl", 1, 0, false},
      {"kaz_back after his think and packets of the new watch", "carl", 1, 2, false},
      {"bob leaves before alice's think", "carl", 0, 0, true},
      {"bob leaves after alice's think and packets of the new watch", "carl", 1, 2, true},
      {"bob again before his think, then packets and kaz_back", "bob", 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    start();
    sim::Client& alice = joinAndThink("alice");
    sim::Client& bob = joinAndThink("bob");
    joinAndThink("carl");
    server().command(alice, "kaz bob");
    server().runFrame();
    ASSERT_EQ(server().viewEntityOf(alice), server().anchorOf(bob));
    server().spectate(alice);
    for (int i = 0; i < c.framesAfterSpectate; ++i) server().runFrame();
    server().command(alice, std::string("kaz ") + c.newTarget);
    EXPECT_EQ(chatOf(alice).back(),
              std::string("[KAZ] Setting view to '") + c.newTarget + "' when you spawn!\n");
    for (int i = 0; i < c.framesAfterNewKaz; ++i) server().runFrame();
    EXPECT_EQ(server().viewEntityOf(alice), alice.edict()) << "his packets from his own place";
    if (c.bobLeaves) {
      server().leave(bob);
      server().runFrame();
    } else {
      server().command(alice, "kaz_back");
    }
    EXPECT_EQ(server().viewEntityOf(alice), alice.edict()) << "not left on bob's anchor";
    endServer();
  }
}

// A spectator's jump is his observer mode's: the game does not respawn him,
// and he stays out of the watches' way.
TEST_P(SpectatorWithoutSetViewTest, ASpectatorsJumpDoesNotRespawnHim) {
  start();
  sim::Client& alice = joinAndThink("alice");
  server().spectate(alice);
  tapJump(alice);
  EXPECT_NE(alice.edict()->v.iuser1, 0);
  EXPECT_NE(alice.edict()->v.deadflag, 0);
  EXPECT_NE(alice.edict()->v.health, 100.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Valve, SpectatorWithoutSetViewTest,
    ::testing::Values(
        ServerSetup{sim::EngineKind::Hlds, sim::HostKind::MetamodP, sim::GameKind::Valve},
        ServerSetup{sim::EngineKind::Xash3d, sim::HostKind::MetamodR, sim::GameKind::Valve}),
    SetupName);

// Half-Life sets no view at a death and shows the dead nothing of its own: a
// dead player sees through his view entity as the living do, and stays dead
// until he presses a button. A dead watcher watches at once; a dead target
// gets no HUD line about him until he respawns.
class HalfLifeDeathTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    start();
    alice_ = &joinAndThink("alice");
    bob_ = &joinAndThink("bob");
    carl_ = &joinAndThink("carl");
  }
  sim::Client* alice_ = nullptr;
  sim::Client* bob_ = nullptr;
  sim::Client* carl_ = nullptr;
};

TEST_P(HalfLifeDeathTest, ADeadWatcherWatchesAtOnceAndHisJumpStepsOn) {
  sim::Client& alice = *alice_;
  server().kill(alice);
  server().runFrame();
  ASSERT_NE(alice.edict()->v.deadflag, 0);

  server().command(alice, "kaz bob");
  EXPECT_EQ(chatOf(alice).back(), "[KAZ] Setting view to 'bob'!\n");
  EXPECT_EQ(server().viewEntityOf(alice), server().anchorOf(*bob_));
  const std::size_t hud = server().hudOf(alice).size();
  server().wait(1.5f);
  EXPECT_GT(server().hudOf(alice).size(), hud) << "details of bob while alice lies dead";

  tapJump(alice);
  EXPECT_EQ(server().viewEntityOf(alice), server().anchorOf(*carl_)) << "the next player";
}

TEST_P(HalfLifeDeathTest, ADeadTargetGetsNoHudLineUntilHeRespawns) {
  sim::Client& alice = *alice_;
  sim::Client& bob = *bob_;
  server().command(alice, "kaz bob");
  server().wait(1.5f);
  server().kill(bob);
  server().runFrame();
  const std::size_t hud = server().hudOf(alice).size();
  server().wait(1.5f);
  EXPECT_EQ(server().hudOf(alice).size(), hud) << "no H:0 of a dead target";
  EXPECT_EQ(server().viewEntityOf(alice), server().anchorOf(bob)) << "the watch stays";

  tapJump(bob);
  ASSERT_EQ(bob.edict()->v.deadflag, 0);
  server().wait(1.0f);
  ASSERT_GT(server().hudOf(alice).size(), hud);
  EXPECT_NE(server().hudOf(alice).back().text.find("\nH:100 "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Valve, HalfLifeDeathTest,
                         ::testing::Values(ServerSetup{sim::EngineKind::Hlds},
                                           ServerSetup{sim::EngineKind::Xash3d}),
                         SetupName);

}  // namespace
