// "kaz <name>|#index" starts watching, "kaz_back" ends it.
#include <string>
#include <vector>

#include "tests/unit/plugin_test.h"

namespace {

using unit::Call;

const char kUsage1[] = "[KAZ] usage: kaz <part_of_username>|#playerid\n";
const char kUsage2[] = "[KAZ] usage: kaz_back\n";
const char kReset[] = "[KAZ] Reset to normal!\n";

// Three joined players, each with an anchor and so fit to be watched. The tests act as the first
// and look at the messages, views and slot that result.
class CommandTest : public PluginTest {
 protected:
  // The base set-up comes first because Join needs the engine it provides. The records of the
  // joins are then dropped, so each test sees only the effects of its own commands.
  void SetUp() override {
    PluginTest::SetUp();
    watcher = Join(1, "watcher");
    target = Join(2, "target");
    other = Join(3, "other");
    engine->ClearRecords();
  }

  // Texts of the chat messages sent to one player, in sending order. Messages of other types, such
  // as the target info, are left out.
  std::vector<std::string> ChatTo(const edict_t* player) const {
    std::vector<std::string> texts;
    for (const unit::Message& m : engine->Messages()) {
      if (m.to == player && m.type == textMsgId) texts.push_back(m.Text());
    }
    return texts;
  }

  edict_t* watcher = nullptr;
  edict_t* target = nullptr;
  edict_t* other = nullptr;
};

TEST_F(CommandTest, KazWatchesTheMatchedPlayerAndTheGameNeverSeesIt) {
  const float infoTime = Slot(1).nextInfoTime;
  for (const char* name : {"kaz", "KAZ", "Kaz", "kAz"}) {
    SCOPED_TRACE(name);
    // Each spelling starts from watching nobody, so success cannot be left over from the previous
    // one.
    Slot(1).viewAnchor = Slot(1).viewTarget = nullptr;
    engine->ClearRecords();

    EXPECT_EQ(Command(watcher, {name, "targ"}), MRES_SUPERCEDE);

    EXPECT_EQ(ChatTo(watcher), std::vector<std::string>{"[KAZ] Setting view to 'target'!\n"});
    ASSERT_EQ(engine->Views().size(), 1u);
    EXPECT_EQ(engine->Views()[0].client, watcher);
    // The view is set to the target's anchor, not to the target himself.
    EXPECT_EQ(engine->Views()[0].view, Slot(2).anchor);
    // The message goes out before the view changes.
    EXPECT_LT(engine->Messages()[0].sequence, engine->Views()[0].sequence);
    EXPECT_EQ(Slot(1).viewAnchor, Slot(2).anchor);
    EXPECT_EQ(Slot(1).viewTarget, target);
    // The walk by jump goes on from this index, so the next press looks for a player after number
    // 2.
    EXPECT_EQ(Slot(1).cycleIndex, 2);
    // Starting to watch does not restart the info timer; the next info comes when it was already
    // due.
    EXPECT_EQ(Slot(1).nextInfoTime, infoTime);
  }
}

TEST_F(CommandTest, KazBackGivesTheOwnViewAndPassesTheCommandOn) {
  for (const char* name : {"kaz_back", "KAZ_BACK", "Kaz_Back", "kAZ_bACK"}) {
    SCOPED_TRACE(name);
    // Watching starts anew for each spelling, so there is a view to give back.
    Command(watcher, {"kaz", "target"});
    engine->ClearRecords();

    // MRES_IGNORED lets the game handle the command as well, unlike kaz, which is superseded.
    // Further arguments make no difference.
    EXPECT_EQ(Command(watcher, {name, "ignored", "arguments"}), MRES_IGNORED);

    EXPECT_EQ(ChatTo(watcher), std::vector<std::string>{kReset});
    ASSERT_EQ(engine->Views().size(), 1u);
    EXPECT_EQ(engine->Views()[0].client, watcher);
    EXPECT_EQ(engine->Views()[0].view, watcher);
    EXPECT_EQ(Slot(1).viewAnchor, nullptr);
    EXPECT_EQ(Slot(1).viewTarget, nullptr);
    EXPECT_EQ(Slot(1).cycleIndex, 2);  // left behind, never used
  }
}

// For an authorised player the reset does not depend on watching someone: message and view change
// go out regardless.
TEST_F(CommandTest, KazBackWhileWatchingNobodyStillResets) {
  EXPECT_EQ(Command(watcher, {"kaz_back"}), MRES_IGNORED);
  EXPECT_EQ(ChatTo(watcher), std::vector<std::string>{kReset});
  ASSERT_EQ(engine->Views().size(), 1u);
  EXPECT_EQ(engine->Views()[0].view, watcher);
}

TEST_F(CommandTest, OtherCommandsAreNotOurs) {
  // Near misses on either side of both names, a name with a space, one ending in a byte above
  // 0x7F, format characters and a very long name: only a full match, whatever its case, may be
  // taken.
  const std::string names[] = {"kazz",     "kaz_", "kaz_backx", "ka",
                               "kaz back", "say",  "kaz\xC0",   "KAZ_BACK_",
                               "_kaz",     "",     "%s%n%x",    std::string(4096, 'k')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 20));
    engine->ClearRecords();

    EXPECT_EQ(Command(watcher, {name, "target"}), MRES_IGNORED);

    EXPECT_TRUE(engine->Messages().empty());
    EXPECT_TRUE(engine->Views().empty());
    // Only argument 0, the name, was read: a foreign command is let go before its arguments are
    // touched.
    EXPECT_EQ(engine->ArgvRequests(), std::vector<int>{0});
  }
  EXPECT_EQ(Slot(1).viewAnchor, nullptr);
}

TEST_F(CommandTest, KazWithoutArgumentSendsTheTwoUsageLines) {
  // An argument that was not given may come back as a null pointer or as an empty string, and both
  // must lead to the usage lines.
  for (bool nullWhenMissing : {false, true}) {
    SCOPED_TRACE(nullWhenMissing ? "null argument" : "empty argument");
    engine->ClearRecords();
    engine->SetCommand({"kaz"}, nullWhenMissing);

    EXPECT_EQ(engine->CallPre(&DLL_FUNCTIONS::pfnClientCommand, watcher), MRES_SUPERCEDE);

    EXPECT_EQ(ChatTo(watcher), (std::vector<std::string>{kUsage1, kUsage2}));
    EXPECT_TRUE(engine->Views().empty());
    EXPECT_EQ(Slot(1).viewAnchor, nullptr);
  }
  engine->ClearRecords();
  // An empty argument that was really typed counts as none, and is not taken as a name part that
  // would match everyone.
  EXPECT_EQ(Command(watcher, {"kaz", ""}), MRES_SUPERCEDE);
  EXPECT_EQ(ChatTo(watcher), (std::vector<std::string>{kUsage1, kUsage2}));
}

TEST_F(CommandTest, KazUsesOnlyTheFirstArgument) {
  EXPECT_EQ(Command(watcher, {"kaz", "target", "other"}), MRES_SUPERCEDE);
  EXPECT_EQ(Slot(1).viewTarget, target);
  // The name and the first argument are fetched; "other" is never asked for.
  EXPECT_EQ(engine->ArgvRequests(), (std::vector<int>{0, 1}));
}

TEST_F(CommandTest, KazByIndex) {
  EXPECT_EQ(Command(watcher, {"kaz", "#3"}), MRES_SUPERCEDE);
  EXPECT_EQ(Slot(1).viewTarget, other);
  EXPECT_EQ(Slot(1).cycleIndex, 3);
}

// Watching oneself is a real watch: the target is the player and the view is his anchor, whereas
// after kaz_back the target is null and the view is the player himself.
TEST_F(CommandTest, KazNamingOneselfWatchesOnesOwnAnchor) {
  EXPECT_EQ(Command(watcher, {"kaz", "watch"}), MRES_SUPERCEDE);
  EXPECT_EQ(ChatTo(watcher), std::vector<std::string>{"[KAZ] Setting view to 'watcher'!\n"});
  EXPECT_EQ(Slot(1).viewAnchor, Slot(1).anchor);
  EXPECT_EQ(Slot(1).viewTarget, watcher);
  EXPECT_EQ(Slot(1).cycleIndex, 1);
}

TEST_F(CommandTest, KazWithoutUsableMatchChangesNothingSilently) {
  Command(watcher, {"kaz", "other"});
  // He has entered but not yet had a think, so his name matches but there is no anchor to look
  // from.
  engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, engine->AddPlayer(4, "newcomer"));
  const PlayerSlot before = Slot(1);
  engine->ClearRecords();
  // The last argument is 2^32 + 2. Cut to 32 bits it would be 2 and would switch the view to
  // "target", so the check that "other" is still watched catches a wrapped number.
  for (const char* argument : {"newcomer", "nobody", "#9", "#4294967298"}) {
    SCOPED_TRACE(argument);

    EXPECT_EQ(Command(watcher, {"kaz", argument}), MRES_SUPERCEDE);
  }
  EXPECT_TRUE(engine->Messages().empty());
  EXPECT_TRUE(engine->Views().empty());
  EXPECT_EQ(Slot(1).viewAnchor, before.viewAnchor);
  EXPECT_EQ(Slot(1).viewTarget, other);
  EXPECT_EQ(Slot(1).cycleIndex, 3);
}

TEST_F(CommandTest, KazWhileWatchingSwitchesWithoutUndoingFirst) {
  Command(watcher, {"kaz", "target"});
  engine->ClearRecords();

  EXPECT_EQ(Command(watcher, {"kaz", "other"}), MRES_SUPERCEDE);

  // A single view change: the watcher is not sent back to his own eyes in between.
  ASSERT_EQ(engine->Views().size(), 1u);
  EXPECT_EQ(engine->Views()[0].view, Slot(3).anchor);
  EXPECT_EQ(Slot(1).viewTarget, other);
  EXPECT_EQ(Slot(1).cycleIndex, 3);
}

TEST_F(CommandTest, CommandsOfUnauthorisedOrNonPlayersAreLeftToTheGame) {
  Slot(3).authorised = 0;
  edict_t* prop = engine->CreateEntity("info_target");
  engine->ClearRecords();
  for (edict_t* e : {other, static_cast<edict_t*>(nullptr), engine->Edict(0), prop}) {
    for (const char* name : {"kaz", "kaz_back"}) {
      SCOPED_TRACE(std::string(name) + " from edict " + std::to_string(engine->IndexOfEdict(e)));
      EXPECT_EQ(Command(e, {name, "target"}), MRES_IGNORED);
    }
  }
  // Players and authorisation are checked first, so not even the command name is read for these
  // callers.
  EXPECT_EQ(engine->Count(Call::kCmdArgv), 0);
  EXPECT_TRUE(engine->Messages().empty());
  EXPECT_TRUE(engine->Views().empty());
}

TEST_F(CommandTest, HostileArgumentsFindNobodyAndBreakNothing) {
  std::string highBytes;
  // Every byte from 0x80 to 0xFF, which is negative where char is signed and so easily goes wrong
  // in case conversion.
  for (int c = 0x80; c <= 0xFF; ++c) highBytes += static_cast<char>(c);
  // The last argument sends format characters down the index path instead of the name path.
  for (const std::string& argument :
       {std::string(4096, 'a'), std::string("%s%n%x"), highBytes, std::string("#%n")}) {
    EXPECT_EQ(Command(watcher, {"kaz", argument}), MRES_SUPERCEDE);
  }
  EXPECT_TRUE(engine->Messages().empty());
  EXPECT_EQ(Slot(1).viewAnchor, nullptr);
}

// The client formats the text with printf: a '%' goes out as "%%", which it
// shows as one '%'.
TEST_F(CommandTest, HostileNamesAreSentToBeShownAsTheyAre) {
  std::string highBytes;
  for (int c = 0x80; c <= 0xFF; ++c) highBytes += static_cast<char>(c);
  const struct {
    std::string name;
    // What must go out on the wire: the three percent signs of the first name are doubled, while
    // the high bytes pass through unchanged.
    std::string sent;
  } names[] = {{"%s%n%x", "%%s%%n%%x"}, {highBytes, highBytes}};
  for (const auto& [name, sent] : names) {
    engine->SetName(other, name.c_str());
    engine->ClearRecords();

    // The first three characters, "%s%" or three high bytes, are enough to find the player by part
    // of his name.
    EXPECT_EQ(Command(watcher, {"kaz", name.substr(0, 3)}), MRES_SUPERCEDE);

    EXPECT_EQ(ChatTo(watcher), std::vector<std::string>{"[KAZ] Setting view to '" + sent + "'!\n"});
    EXPECT_EQ(Slot(1).viewTarget, other);
  }
}

// The text before the name takes 23 characters, so 167 of the 300 letters fit into 190, and the
// closing quote, exclamation mark and newline are cut off with the rest.
TEST_F(CommandTest, LongTargetNameIsCutToFitTheChatMessage) {
  const std::string name(300, 'n');
  engine->SetName(other, name.c_str());

  EXPECT_EQ(Command(watcher, {"kaz", "nnn"}), MRES_SUPERCEDE);

  const std::vector<std::string> chat = ChatTo(watcher);
  ASSERT_EQ(chat.size(), 1u);
  // 190 characters, the destination byte and the end of the string: 192 bytes.
  EXPECT_EQ(chat[0], std::string("[KAZ] Setting view to '" + name).substr(0, 190));
  EXPECT_EQ(Slot(1).viewTarget, other);
}

}  // namespace
