// Who may use the plugin: the password a player sets in his user info under
// the key kaz_setinfo names, against kaz_password.
#include <string>

#include "tests/unit/plugin_test.h"

namespace {

using unit::Call;

// The tests compare against this by pointer, so an empty string in the table still means a
// variable that is set, to an empty value.
constexpr const char* kUnset = nullptr;  // the variable does not exist

// One row of settings with the outcome expected from a single user-info check. A null key or
// password removes that variable instead of setting it.
struct AccessCase {
  const char* what;
  const char* key;       // kaz_setinfo
  const char* password;  // kaz_password
  // Pairs of key and value, each part led by a backslash; two backslashes in a row after a key
  // mean its value is empty.
  const char* userInfo;
  // The verdict after the check, whatever the slot held before it.
  int authorised;
  // MRES_HANDLED goes with a non-empty value found under the key, right or wrong. Open access and
  // an absent or empty value give MRES_IGNORED.
  META_RES result;
  // False when the key or the password is empty or unset: access is then open and the engine is
  // not asked for a value.
  bool valueLookedUp;
};

// The rows go from open access, through passwords with no value to compare, to near misses and
// exact matches. With password "secret", the values "Secret", "secret2" and "secre" must all fail,
// so the comparison is of the whole string and respects case.
const AccessCase kAccessCases[] = {
    {"defaults open access without looking at the user info", "_tgw_yq", "", "\\_tgw_yq\\abc", 1,
     MRES_IGNORED, false},
    {"empty key opens access whatever the password", "", "secret", "\\name\\x", 1, MRES_IGNORED,
     false},
    {"missing key variable opens access", kUnset, "secret", "\\name\\x", 1, MRES_IGNORED, false},
    {"missing password variable opens access", "_tgw_yq", kUnset, "\\name\\x", 1, MRES_IGNORED,
     false},
    {"password set, key absent from the user info", "_tgw_yq", "secret", "\\name\\x", 0,
     MRES_IGNORED, true},
    {"password set, key with an empty value", "_tgw_yq", "secret", "\\_tgw_yq\\\\name\\x", 0,
     MRES_IGNORED, true},
    {"password set, value differs in case", "_tgw_yq", "secret", "\\_tgw_yq\\Secret", 0,
     MRES_HANDLED, true},
    {"password set, value has trailing characters", "_tgw_yq", "secret", "\\_tgw_yq\\secret2", 0,
     MRES_HANDLED, true},
    {"password set, value is a prefix", "_tgw_yq", "secret", "\\_tgw_yq\\secre", 0, MRES_HANDLED,
     true},
    {"password set, value equal", "_tgw_yq", "secret", "\\name\\x\\_tgw_yq\\secret", 1,
     MRES_HANDLED, true},
    {"operator's own key, value equal", "pw", "s3", "\\pw\\s3\\_tgw_yq\\other", 1, MRES_HANDLED,
     true},
    {"operator's own key, only the default key set", "pw", "s3", "\\_tgw_yq\\s3", 0, MRES_IGNORED,
     true},
};

TEST_F(PluginTest, AccessFollowsKeyPasswordAndUserInfo) {
  edict_t* player = engine->AddPlayer(1, "alice");
  for (const AccessCase& c : kAccessCases) {
    // Running each row from both verdicts shows that the check writes its answer every time: a
    // slot that merely kept its old value would fail one of the two runs.
    for (int earlier : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + ", earlier verdict " + std::to_string(earlier));
      if (c.key == kUnset) {
        engine->RemoveVariable("kaz_setinfo");
      } else {
        engine->SetVariable("kaz_setinfo", c.key);
      }
      if (c.password == kUnset) {
        engine->RemoveVariable("kaz_password");
      } else {
        engine->SetVariable("kaz_password", c.password);
      }
      // The slot is set up by hand because a user-info change leaves an unconnected slot alone,
      // and because entering would pass a verdict of its own.
      Slot(1).connected = 1;
      Slot(1).authorised = earlier;
      // The counts and requests below must belong to this one check.
      engine->ClearRecords();

      EXPECT_EQ(UserInfo(player, c.userInfo), c.result);

      EXPECT_EQ(Slot(1).authorised, c.authorised);
      EXPECT_EQ(engine->Count(Call::kInfoKeyValue), c.valueLookedUp ? 1 : 0);
      if (c.valueLookedUp) {
        // The engine must be asked for the operator's key: "pw" in the last two rows, although the
        // user info there holds "_tgw_yq" as well.
        EXPECT_EQ(engine->InfoKeyRequests()[0], c.key);
      }
      // A verdict is silent: the player is told neither of access gained nor of access lost.
      EXPECT_TRUE(engine->Messages().empty());
    }
  }
}

// Nothing is cached between checks. A changed password takes effect at the next check, and each
// check asks for the key variable before the password variable.
TEST_F(PluginTest, VariablesAreReadAtEveryCheckKeyFirst) {
  edict_t* player = Join(1, "alice");
  engine->SetVariable("kaz_password", "secret");
  engine->ClearRecords();

  UserInfo(player, "\\_tgw_yq\\secret");
  EXPECT_EQ(Slot(1).authorised, 1);
  engine->SetVariable("kaz_password", "changed");
  EXPECT_EQ(Slot(1).authorised, 1);  // nobody is judged until his next check
  UserInfo(player, "\\_tgw_yq\\secret");
  EXPECT_EQ(Slot(1).authorised, 0);

  // Two checks with two reads each. Setting the variable in between adds no request.
  EXPECT_EQ(engine->VariableRequests(), (std::vector<std::string>{"kaz_setinfo", "kaz_password",
                                                                  "kaz_setinfo", "kaz_password"}));
}

// A key of 300 characters is looked up by its first 255. The user info carries only that shortened
// key, so the player is authorised only if the lookup uses the cut name.
TEST_F(PluginTest, LongKeyNameIsCutTo255Characters) {
  const std::string key(300, 'k');
  engine->SetVariable("kaz_setinfo", key);
  engine->SetVariable("kaz_password", "secret");
  edict_t* player = engine->AddPlayer(1, "alice");
  // Entry connects the slot, which the user-info check needs. It looks up the key itself too,
  // hence the clearing of the records before the real check.
  engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, player);
  engine->ClearRecords();
  const std::string info = "\\" + key.substr(0, 255) + "\\secret";

  EXPECT_EQ(UserInfo(player, info.c_str()), MRES_HANDLED);

  ASSERT_EQ(engine->InfoKeyRequests().size(), 1u);
  EXPECT_EQ(engine->InfoKeyRequests()[0], key.substr(0, 255));
  EXPECT_EQ(Slot(1).authorised, 1);
}

// A null edict, the world at index 0 and an index above maxClients must all be turned away before
// any variable is read.
TEST_F(PluginTest, UserInfoOfANonPlayerReadsNothingAndChangesNothing) {
  edict_t* high = engine->AddPlayer(8, "eight");
  // Player 8 was added while 8 was still a valid index; lowering the limit to 7 puts him just
  // outside the range.
  engine->Globals()->maxClients = 7;
  for (edict_t* e : {static_cast<edict_t*>(nullptr), engine->Edict(0), high}) {
    SCOPED_TRACE(engine->IndexOfEdict(e));
    engine->ClearRecords();
    EXPECT_EQ(UserInfo(e, "\\_tgw_yq\\x"), MRES_IGNORED);
    EXPECT_EQ(engine->Count(Call::kCVarGetString), 0);
  }
  // The loop starts at slot 0, where a null or world edict would leave its mark if it were treated
  // as a player.
  for (int i = 0; i < kSlotCount; ++i) {
    EXPECT_EQ(Slot(i).connected, 0) << i;
    EXPECT_EQ(Slot(i).authorised, 0) << i;
  }
}

// Not every engine hands the user info over again at a level change: entry
// judges by the info the engine holds, as a user-info change would.
TEST_F(PluginTest, EnteringPlayerIsJudgedByTheUserInfoTheEngineHolds) {
  const struct {
    const char* password;
    const char* info;
    int authorised;
  } cases[] = {{"", "", 1},
               {"secret", "", 0},
               {"secret", "\\name\\bob\\_tgw_yq\\secret", 1},
               {"secret", "\\_tgw_yq\\wrong", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.password) + " " + c.info);
    engine->SetVariable("kaz_password", c.password);
    edict_t* player = engine->AddPlayer(2, "bob");
    engine->SetUserInfo(player, c.info);
    // All cases use slot 2, so it is wiped to keep the verdict of the previous case from passing
    // for this one.
    Slot(2) = PlayerSlot{};

    EXPECT_EQ(engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, player), MRES_IGNORED);

    EXPECT_EQ(Slot(2).connected, 1);
    EXPECT_EQ(Slot(2).authorised, c.authorised);
    // Entry is given no user info, so it has to fetch the engine's buffer, and does so exactly
    // once.
    EXPECT_EQ(engine->Count(Call::kGetInfoKeyBuffer), 1);
    engine->ClearRecords();
  }
}

// A client may leave before he enters with no call at all: his user info
// sets up no slot, and his entry judges the user info he has then.
TEST_F(PluginTest, UserInfoBeforeEntryLeavesTheSlotAloneAndEntryJudgesIt) {
  engine->SetTime(3.0f);
  engine->SetVariable("kaz_password", "secret");
  edict_t* player = engine->AddPlayer(2, "bob");

  EXPECT_EQ(UserInfo(player, "\\name\\bob\\_tgw_yq\\secret"), MRES_IGNORED);
  EXPECT_EQ(Slot(2).connected, 0);
  EXPECT_EQ(Slot(2).authorised, 0);
  // The unconnected slot ends the check before the password is even read.
  EXPECT_EQ(engine->Count(Call::kCVarGetString), 0);

  EXPECT_EQ(engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, player), MRES_IGNORED);
  EXPECT_EQ(Slot(2).connected, 1);
  // Entry sets the next target info to one second after the current time: 3.0 + 1.0 = 4.0.
  EXPECT_EQ(Slot(2).nextInfoTime, 4.0f);
  EXPECT_EQ(Slot(2).authorised, 1);
}

// Authorisation guards starting and moving a view, not keeping one. After it is withdrawn, kaz and
// jump fall through to the game while kaz_back still ends the watching.
TEST_F(PluginTest, AccessWithdrawnWhileWatchingKeepsTheViewAndOnlyKazBackEndsIt) {
  engine->SetVariable("kaz_password", "secret");
  edict_t* watcher = engine->AddPlayer(1, "watcher");
  // Set before entry, because entry is what judges it and authorises the watcher.
  engine->SetUserInfo(watcher, "\\_tgw_yq\\secret");
  engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, watcher);
  Think(watcher);
  Join(2, "target");
  ASSERT_EQ(Command(watcher, {"kaz", "target"}), MRES_SUPERCEDE);
  // Kept to show that neither the lost access nor the refused commands below change what he
  // watches.
  edict_t* viewAnchor = Slot(1).viewAnchor;
  engine->ClearRecords();

  EXPECT_EQ(UserInfo(watcher, "\\_tgw_yq\\wrong"), MRES_HANDLED);

  EXPECT_EQ(Slot(1).authorised, 0);
  EXPECT_EQ(Slot(1).viewAnchor, viewAnchor);
  EXPECT_EQ(Command(watcher, {"kaz", "watcher"}), MRES_IGNORED);
  // This is a fresh press, which would move an authorised watcher on to the next player.
  EXPECT_EQ(Jump(watcher, true), MRES_IGNORED);
  EXPECT_EQ(Slot(1).viewAnchor, viewAnchor);
  EXPECT_TRUE(engine->Messages().empty());
  EXPECT_TRUE(engine->Views().empty());

  // kaz_back only gives him his own view back; the game sees it too.
  EXPECT_EQ(Command(watcher, {"kaz_back"}), MRES_IGNORED);
  EXPECT_EQ(Slot(1).viewAnchor, nullptr);
  EXPECT_EQ(Slot(1).viewTarget, nullptr);
  ASSERT_EQ(engine->Views().size(), 1u);
  EXPECT_EQ(engine->Views()[0].view, watcher);
  EXPECT_EQ(engine->Messages().size(), 1u);
  // Watching nobody, his kaz_back is the game's alone.
  EXPECT_EQ(Command(watcher, {"kaz_back"}), MRES_IGNORED);
  // The counts stay at one from the first kaz_back. An authorised player would get the reset
  // message and his own view here even while watching nobody.
  EXPECT_EQ(engine->Messages().size(), 1u);
  EXPECT_EQ(engine->Views().size(), 1u);
}

}  // namespace
