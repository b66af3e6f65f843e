// What each client is sent while players watch one another: the watched
// player and every anchor but the one viewed through are left out, that one
// comes without its model, and nothing else changes.
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/server/server_test.h"
#include "tests/sim/probe_control.h"

namespace {

// Stages six players who watch one another, runs a frame and compares what a viewer's last packet
// holds with an expected outcome. A test names an entity by text, entity() turns that into an
// edict, and seen() sorts it by the packet and then by the list of entities left out. Packets
// belong to the last frame run, so a change of watch or of a server setting needs a runFrame()
// before it shows. The second fixture loads a probe as plugin 0 with a scripted AddToFullPack
// answer, so that the filter under test, plugin 1, meets an answer given by another plugin.
enum class Seen { Sent, WithoutModel, LeftOut, Absent, Altered };

const char* Describe(Seen s) {
  switch (s) {
    case Seen::Sent:
      return "sent as the game decided";
    case Seen::WithoutModel:
      return "sent without model, EFLAG_SLERP set";
    case Seen::LeftOut:
      return "left out";
    case Seen::Absent:
      return "never offered";
    case Seen::Altered:
      return "sent with another state";
  }
  return "?";
}

class VisibilityTest : public ServerTest {
 protected:
  // alice and carl watch bob, dave watches himself, frank watches carl, eve
  // watches nobody; a map entity stands beside them.
  void stage() {
    start();
    populate();
  }

  // Kept apart from start() so that stageBehindProbe() can fill a server it has loaded with two
  // plugins itself.
  void populate() {
    sim::Server& s = server();
    for (const char* name : {"alice", "bob", "carl", "dave", "eve", "frank"}) {
      // On Counter-Strike the team alternates with the index: index 1 gives 1 % 2 + 1 = 2, index 2
      // gives 1.
      sim::Client& c = s.join(name);
      // Counter-Strike sends nobody who has not joined a team and spawned.
      if (cstrike()) s.joinTeam(c, c.index() % 2 + 1);
    }
    // The crate is the control: no watch touches it, so it must stay Sent for each viewer it is
    // checked with.
    crate_ = s.spawnEntity("func_wall", "models/crate.mdl", {32, 32, 0});
    s.runFrame();
    commenceGame();
    watch("alice", "bob");
    watch("carl", "bob");
    watch("dave", "dave");
    watch("frank", "carl");
    // This frame builds the first packets in which all four watches are in force; the tests read
    // these.
    s.runFrame();
  }

  // Checks that "kaz" was kept from the game and that the view moved at once, before any frame. A
  // failed ASSERT here ends only this helper, not the test that called it.
  void watch(const std::string& watcher, const std::string& target) {
    const sim::CommandResult r = server().command(server().client(watcher), "kaz " + target);
    ASSERT_FALSE(r.reachedGame);
    ASSERT_EQ(server().viewEntityOf(server().client(watcher)),
              server().anchorOf(server().client(target)));
  }

  // "bob", "bob's anchor" or "crate".
  edict_t* entity(const std::string& ref) {
    if (ref == "crate") return crate_;
    const std::string suffix = "'s anchor";
    // The strict comparison keeps a bare "'s anchor" from being read as an anchor of a player
    // without a name. For "bob's anchor", 12 characters less the suffix's 9 leave "bob".
    if (ref.size() > suffix.size() &&
        ref.compare(ref.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return server().anchorOf(server().client(ref.substr(0, ref.size() - suffix.size())));
    }
    return server().client(ref).edict();
  }

  // An entity's number is its offset in the engine's edict array, so the pointer must come from
  // that array; a null one gives no meaningful number.
  int indexOf(const edict_t* e) { return static_cast<int>(e - server().engine().edicts()); }

  Seen seen(const std::string& viewer, const std::string& ref) {
    const sim::Client& c = server().client(viewer);
    const edict_t* e = entity(ref);
    const int number = indexOf(e);
    for (const sim::PacketEntry& p : server().lastPacket(c)) {
      if (p.number != number) continue;
      // Sent needs the entity's present model and no eflags at all. An entry that keeps its model
      // but carries EFLAG_SLERP passes neither this test nor the next and ends as Altered.
      if (p.modelindex == e->v.modelindex && p.eflags == 0) return Seen::Sent;
      if (p.modelindex == 0 && (p.eflags & EFLAG_SLERP) != 0) return Seen::WithoutModel;
      return Seen::Altered;
    }
    // Tells an entity that was offered and refused from one that never came up for this client.
    // Without the distinction, a filter that was never asked would look as if it had worked.
    for (int n : c.lastLeftOut()) {
      if (n == number) return Seen::LeftOut;
    }
    return Seen::Absent;
  }

  void expectSeen(const std::string& viewer, const std::string& ref, Seen expected) {
    // Describe() returns const char*, so one side is made a std::string to compare text instead of
    // pointers. A failure then prints both outcomes in words.
    EXPECT_EQ(Describe(seen(viewer, ref)), std::string(Describe(expected)))
        << ref << " in " << viewer << "'s packet";
  }

  edict_t* crate_ = nullptr;
};

// One row of the table below: entity is written in the form entity() understands, and expected is
// what viewer's last packet must show for it.
struct PacketCase {
  const char* viewer;
  const char* entity;
  Seen expected;
};

TEST_P(VisibilityTest, PacketFollowsWhatTheClientIsDoing) {
  stage();
  // indexOf() subtracts pointers, so a crate that failed to spawn has to stop the test before the
  // table is walked.
  ASSERT_NE(crate_, nullptr);
  const PacketCase cases[] = {
      // eve watches nobody while others watch bob
      {"eve", "bob", Seen::Sent},
      {"eve", "bob's anchor", Seen::LeftOut},
      {"eve", "eve's anchor", Seen::LeftOut},
      {"eve", "alice's anchor", Seen::LeftOut},
      {"eve", "alice", Seen::Sent},
      {"eve", "eve", Seen::Sent},
      {"eve", "crate", Seen::Sent},
      // alice watches bob
      {"alice", "bob", Seen::LeftOut},
      {"alice", "bob's anchor", Seen::WithoutModel},
      {"alice", "alice's anchor", Seen::LeftOut},
      {"alice", "carl's anchor", Seen::LeftOut},
      {"alice", "carl", Seen::Sent},
      {"alice", "alice", Seen::Sent},
      {"alice", "crate", Seen::Sent},
      // carl is a second watcher of bob
      {"carl", "bob", Seen::LeftOut},
      {"carl", "bob's anchor", Seen::WithoutModel},
      {"carl", "carl's anchor", Seen::LeftOut},
      {"carl", "alice", Seen::Sent},
      // dave watches himself
      {"dave", "dave", Seen::LeftOut},
      {"dave", "dave's anchor", Seen::WithoutModel},
      {"dave", "bob", Seen::Sent},
      {"dave", "bob's anchor", Seen::LeftOut},
      {"dave", "crate", Seen::Sent},
      // frank watches carl, who himself watches bob
      {"frank", "carl", Seen::LeftOut},
      {"frank", "carl's anchor", Seen::WithoutModel},
      {"frank", "bob", Seen::Sent},
      {"frank", "bob's anchor", Seen::LeftOut},
      {"frank", "frank's anchor", Seen::LeftOut},
  };
  // expectSeen() uses EXPECT, so one wrong row does not hide the rows after it.
  for (const PacketCase& c : cases) expectSeen(c.viewer, c.entity, c.expected);
}

TEST_P(VisibilityTest, WatcherRendersFromTheAnchorInHisPacket) {
  stage();
  sim::Server& s = server();
  // Bob himself is left out of alice's packet, so his anchor has to be in it: it is what she
  // renders from.
  EXPECT_EQ(s.seenFrom(s.client("alice")), s.anchorOf(s.client("bob")));
  EXPECT_EQ(s.seenFrom(s.client("carl")), s.anchorOf(s.client("bob")));
  EXPECT_EQ(s.seenFrom(s.client("dave")), s.anchorOf(s.client("dave")));
  EXPECT_EQ(s.seenFrom(s.client("eve")), s.client("eve").edict());
  EXPECT_FALSE(s.transcript().contains("is not in the packet"));
}

TEST_P(VisibilityTest, WithoutDeathmatchEverythingIsSentAsDecided) {
  stage();
  sim::Server& s = server();
  // The setting is changed in the middle of running watches; packets follow it from the next frame
  // on.
  s.setDeathmatch(false);
  s.runFrame();
  for (const char* viewer : {"alice", "dave", "eve"}) {
    EXPECT_TRUE(s.client(viewer).lastLeftOut().empty()) << viewer;
    for (const char* ref : {"bob", "dave", "bob's anchor", "dave's anchor", "eve's anchor"}) {
      expectSeen(viewer, ref, Seen::Sent);
    }
  }
  // Only the filtering has stopped. The watch goes on, and alice still sees from bob's anchor.
  EXPECT_EQ(s.seenFrom(s.client("alice")), s.anchorOf(s.client("bob")));

  s.setDeathmatch(true);
  s.runFrame();
  // The filter takes up again with the same watches, without a new command from anyone.
  expectSeen("alice", "bob", Seen::LeftOut);
  expectSeen("alice", "bob's anchor", Seen::WithoutModel);
}

TEST_P(VisibilityTest, NextPacketFollowsTheEndOrSwitchOfAWatch) {
  stage();
  sim::Server& s = server();
  s.command(s.client("alice"), "kaz_back");
  // Carl goes straight from bob to frank, with no "kaz_back" between. Together with alice's return
  // this leaves bob without a watcher, yet his anchor must still be left out for both.
  s.command(s.client("carl"), "kaz frank");
  s.runFrame();

  expectSeen("alice", "bob", Seen::Sent);
  for (const char* anchor : {"alice's anchor", "bob's anchor", "carl's anchor"}) {
    expectSeen("alice", anchor, Seen::LeftOut);
  }
  expectSeen("carl", "bob", Seen::Sent);
  expectSeen("carl", "bob's anchor", Seen::LeftOut);
  expectSeen("carl", "frank", Seen::LeftOut);
  expectSeen("carl", "frank's anchor", Seen::WithoutModel);
}

// Another plugin loaded before kaz_mm answers for the packet first.
class VisibilityBehindAnotherPlugin : public VisibilityTest {
 protected:
  // Returns a reference into the probe's own control block, so an assignment to it changes what
  // the plugin answers from the next call on. It relies on the probe being plugin 0.
  ProbeScript& script(sim::Phase phase) {
    auto control =
        reinterpret_cast<ProbeControlFn>(server().host().plugin(0).symbol("Probe_Control"));
    if (control == nullptr) throw std::logic_error("plugin 0 is no probe");
    ProbeControl& probe = *control();
    return (phase == sim::Phase::Pre ? probe.pre : probe.post)[sim::game_slot::AddToFullPack];
  }

  // The order matters. The probe is loaded first to become plugin 0, and the script is set only
  // after populate(), so that joining and watching run undisturbed. The log is switched on last,
  // just before the one frame the tests look at.
  void stageBehindProbe(sim::Phase phase, META_RES mres, int value) {
    sim::Server& s = makeServer();
    load(KAZ_PROBE_PLUGIN);
    load();
    s.startLevel("crossfire");
    populate();
    script(phase) = {mres, value};
    s.host().setDispatchLog(true);
    s.runFrame();
  }

  // What kaz_mm's filter reported for every entity of the last frame.
  std::vector<META_RES> kazResults() {
    std::vector<META_RES> out;
    for (const sim::DispatchLogEntry& d : server().host().dispatchLog()) {
      // Index 1 follows from the load order in stageBehindProbe(); the probe's own entries are
      // passed over.
      if (d.plugin == 1 && d.phase == sim::Phase::Post && d.slot == sim::game_slot::AddToFullPack)
        out.push_back(d.mres);
    }
    return out;
  }
};

TEST_P(VisibilityBehindAnotherPlugin, OverrideThatSendsEverythingStillHasAnchorsFiltered) {
  // The probe's 1 would send everything, but an override still lets a later post hook have its
  // say, so the filter's answers reach the engine.
  stageBehindProbe(sim::Phase::Post, MRES_OVERRIDE, 1);
  expectSeen("alice", "bob", Seen::LeftOut);
  expectSeen("alice", "bob's anchor", Seen::WithoutModel);
  expectSeen("alice", "alice's anchor", Seen::LeftOut);
  expectSeen("alice", "carl", Seen::Sent);
  expectSeen("eve", "bob", Seen::Sent);
  expectSeen("eve", "bob's anchor", Seen::LeftOut);
}

TEST_P(VisibilityBehindAnotherPlugin, OverrideThatHidesEverythingIsLeftAlone) {
  stageBehindProbe(sim::Phase::Post, MRES_OVERRIDE, 0);
  for (const char* viewer : {"alice", "eve"}) {
    EXPECT_TRUE(server().lastPacket(server().client(viewer)).empty()) << viewer;
  }
  // The game's own answer was 1; the answer in force is the override.
  const std::vector<META_RES> results = kazResults();
  // With an empty log the loop below would pass without having checked anything.
  ASSERT_FALSE(results.empty());
  for (META_RES r : results) EXPECT_EQ(r, MRES_IGNORED);
}

TEST_P(VisibilityBehindAnotherPlugin, SupersedingPreHookDecidesAndItsAnswerIsRead) {
  stageBehindProbe(sim::Phase::Pre, MRES_SUPERCEDE, 1);
  sim::Server& s = server();
  // The filter read the superseding answer (1) and marked every anchor, but
  // under a superseded status the host hands the engine that answer, not ours.
  const sim::Client& alice = s.client("alice");
  int anchorsMarked = 0;
  for (const sim::PacketEntry& p : s.lastPacket(alice)) {
    // Picks the anchors out of the packet by who made the entity, whatever their numbers are.
    if (s.engine().isPluginEntity(p.number)) {
      EXPECT_NE(p.eflags & EFLAG_SLERP, 0) << "entity " << p.number;
      EXPECT_EQ(p.modelindex, 0) << "entity " << p.number;
      ++anchorsMarked;
    }
  }
  // One anchor for each of the six players populate() joins, alice's own among them.
  EXPECT_EQ(anchorsMarked, 6);
  bool bobSent = false;
  for (const sim::PacketEntry& p : s.lastPacket(alice))
    bobSent |= p.number == s.client("bob").index();
  // Bob is the player alice watches and would otherwise be left out; the superseding 1 sends him
  // all the same.
  EXPECT_TRUE(bobSent);
}

TEST_P(VisibilityBehindAnotherPlugin, SupersedingPreHookThatHidesEverythingIsLeftAlone) {
  stageBehindProbe(sim::Phase::Pre, MRES_SUPERCEDE, 0);
  // The answer was 0 before the filter ran, so it has nothing to take out and must report
  // MRES_IGNORED for each entity.
  EXPECT_TRUE(server().lastPacket(server().client("alice")).empty());
  const std::vector<META_RES> results = kazResults();
  ASSERT_FALSE(results.empty());
  for (META_RES r : results) EXPECT_EQ(r, MRES_IGNORED);
}

KAZ_SERVER_TEST_BOTH_ENGINES_AND_HOSTS(VisibilityTest);
// Runs the VisibilityTest cases on Counter-Strike too, where populate() also has to put the
// players into teams.
INSTANTIATE_TEST_SUITE_P(
    Cstrike, VisibilityTest,
    ::testing::Values(
        ServerSetup{sim::EngineKind::Hlds, sim::HostKind::MetamodP, sim::GameKind::Cstrike},
        ServerSetup{sim::EngineKind::Xash3d, sim::HostKind::MetamodR, sim::GameKind::Cstrike}),
    SetupName);
KAZ_SERVER_TEST_BOTH_ENGINES_AND_HOSTS(VisibilityBehindAnotherPlugin);

}  // namespace
