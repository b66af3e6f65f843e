// The library's face towards the engine and Metamod: entry points, the
// information record, the console variables and the two hook tables.
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "control/commands.h"
#include "control/cycling.h"
#include "control/disconnect.h"
#include "frame/console_variables.h"
#include "frame/hook_tables.h"
#include "frame/host.h"
#include "players/access.h"
#include "players/level.h"
#include "tests/unit/plugin_test.h"
#include "view/anchors.h"
#include "view/game_views.h"
#include "view/visibility.h"

namespace {

using HookSlot = game_slot_t;

// Reads the table as one flat array of function pointers, so a slot can be checked by its
// position. The index is not checked; callers keep it below kGameTableSize.
HookSlot SlotAt(const DLL_FUNCTIONS& table, int index) {
  return reinterpret_cast<const HookSlot*>(&table)[index];
}

// Brings handlers of different signatures to one pointer type so that they can be compared with
// SlotAt. The result serves for comparison and is not called.
template <typename Fn>
HookSlot AsSlot(Fn fn) {
  return reinterpret_cast<HookSlot>(fn);
}

// A table whose every slot points somewhere, as a host's table of another
// plugin would.
DLL_FUNCTIONS TableOfOtherPointers() {
  DLL_FUNCTIONS table;
  // The fill is non-null in every slot, so a slot the plugin skips matches neither null nor a
  // handler.
  memset(&table, 0x5A, sizeof table);
  return table;
}

// Catches a hand-over that copies too much through a page fault, and one that copies too little
// through the comparison at the end.
TEST_F(EngineTest, EngineHandOverCopiesExactly144SlotsAndNothingPast) {
  // The table ends where an unreadable page begins: a copy of one slot more
  // would fault.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Two pages in one mapping guarantee that the second directly follows the first; it then loses
  // all access and becomes the guard.
  char* region = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region + page, page, PROT_NONE), 0);
  const size_t tableBytes = kEngineTableSize * sizeof(void*);
  // Places the last table byte just before the guard page. With 144 slots of 8 bytes and 4096-byte
  // pages, the 1152 bytes start at offset 2944. The table must fit in one page.
  auto* table = reinterpret_cast<enginefuncs_t*>(region + page - tableBytes);
  memcpy(table, engine->EngineTable(), tableBytes);

  GiveFnptrsToDll(table, engine->Globals());

  EXPECT_EQ(memcmp(&g_engfuncs, engine->EngineTable(), tableBytes), 0);
  EXPECT_EQ(gpGlobals, engine->Globals());
  // The hand-over stores the two pointers' contents or address and calls nothing back through the
  // new table.
  EXPECT_EQ(engine->TotalCalls(), 0);
  munmap(region, 2 * page);
}

// Meta_Query succeeds for every text, even an empty or malformed one, and reports the host's
// version back word for word.
TEST_F(EngineTest, QueryHandsOutTheRecordWithTheHostsOwnVersionText) {
  for (const char* hostText : {"5:13", "5:7", "6:0", "", "a:b:c with some more text"}) {
    SCOPED_TRACE(hostText);
    ResetPluginState();
    // The extra byte takes in the terminator. For the empty text the buffer holds just that byte,
    // and the overwrite below then has length 0.
    std::vector<char> hostBuffer(hostText, hostText + strlen(hostText) + 1);
    plugin_info_t* info = nullptr;

    EXPECT_EQ(Meta_Query(hostBuffer.data(), &info, engine->Utilities()), 1);
    // The host may reuse its buffer: the record must hold a copy of its own.
    memset(hostBuffer.data(), '?', hostBuffer.size() - 1);

    ASSERT_EQ(info, &g_pluginInfo);
    EXPECT_STREQ(info->ifvers, hostText);
    EXPECT_NE(info->ifvers, hostBuffer.data());
    EXPECT_EQ(gpMetaUtilFuncs, engine->Utilities());
  }
  EXPECT_EQ(engine->TotalCalls(), 0);
}

TEST_F(EngineTest, InformationRecordNamesThePlugin) {
  EXPECT_STREQ(g_pluginInfo.ifvers, "5:7");
  EXPECT_STREQ(g_pluginInfo.name, "Kaz1.2 Metamod Plugin");
  EXPECT_STREQ(g_pluginInfo.version, "1.2");
  EXPECT_STREQ(g_pluginInfo.date, "24.8.2003");
  EXPECT_STREQ(g_pluginInfo.logtag, "KAZ");
  EXPECT_NE(g_pluginInfo.author, nullptr);
  EXPECT_NE(g_pluginInfo.url, nullptr);
  EXPECT_EQ(g_pluginInfo.loadable, PT_CHANGELEVEL);
  EXPECT_EQ(g_pluginInfo.unloadable, PT_CHANGELEVEL);
}

// Runs the two steps that precede an attach, then dirties the function table and every player
// slot. Each test can thus tell what Meta_Attach writes from what it leaves alone.
class AttachTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    GiveFnptrsToDll(engine->EngineTable(), engine->Globals());
    plugin_info_t* info = nullptr;
    Meta_Query(META_INTERFACE_VERSION, &info, engine->Utilities());
    memset(&functions, 0x5A, sizeof functions);
    for (PlayerSlot& slot : g_playerSlots) {
      // The values go by position, so they depend on the member order of PlayerSlot. The anchors
      // point at the world, edict 0, so that an attach which released them would leave a visible
      // flag there.
      slot = PlayerSlot{1,
                        1,
                        1,
                        engine->Edict(0),
                        engine->Edict(0),
                        engine->Edict(1),
                        7.5f,
                        3,
                        engine->Edict(0),
                        engine->Edict(1),
                        nullptr};
    }
  }

  // Looks at the four fields that a successful attach clears; a change to another field goes
  // unnoticed here.
  bool SlotsUntouched() const {
    for (const PlayerSlot& slot : g_playerSlots) {
      if (slot.connected != 1 || slot.authorised != 1 || slot.anchor == nullptr ||
          slot.viewAnchor == nullptr) {
        return false;
      }
    }
    return true;
  }

  // Has no initialiser because SetUp fills it with a pattern before each test.
  META_FUNCTIONS functions;
  meta_globals_t hostGlobals{};
  gamedll_funcs_t game{};
};

// The missing globals are noticed before anything is stored: the earlier pointer, the function
// table and the slots all stay as they were, and no variable is registered.
TEST_F(AttachTest, AttachWithoutHostGlobalsFailsAndStoresNothing) {
  meta_globals_t earlier{};
  gpMetaGlobals = &earlier;
  META_FUNCTIONS before;
  memcpy(&before, &functions, sizeof before);

  EXPECT_EQ(Meta_Attach(PT_CHANGELEVEL, &functions, nullptr, &game), 0);

  EXPECT_EQ(gpMetaGlobals, &earlier);
  EXPECT_EQ(memcmp(&functions, &before, sizeof before), 0);
  EXPECT_EQ(engine->TotalCalls(), 0);
  EXPECT_TRUE(SlotsUntouched());
}

// Here the globals are stored before the missing table is noticed, so the pointer changes although
// the attach fails. Registration and slot clearing come after that check.
TEST_F(AttachTest, AttachWithoutFunctionTableFailsAfterStoringHostGlobals) {
  EXPECT_EQ(Meta_Attach(PT_CHANGELEVEL, nullptr, &hostGlobals, &game), 0);

  EXPECT_EQ(gpMetaGlobals, &hostGlobals);
  EXPECT_EQ(engine->TotalCalls(), 0);
  EXPECT_TRUE(SlotsUntouched());
}

TEST_F(AttachTest, AttachRegistersThreeVariablesInOrderWithTheirDefaults) {
  EXPECT_EQ(Meta_Attach(PT_CHANGELEVEL, &functions, &hostGlobals, &game), 1);

  struct Expected {
    const char* name;
    const char* text;
    int flags;
    // The number the default text reads as: 1.2 for "1.2", and 0 for a text that does not begin
    // with a number.
    float value;
  };
  // The password is also protected, so that its text is never shown.
  const Expected expected[] = {
      {"kaz_version", "1.2", FCVAR_SERVER | FCVAR_EXTDLL, 1.2f},
      {"kaz_setinfo", "_tgw_yq", FCVAR_EXTDLL, 0.0f},
      {"kaz_password", "", FCVAR_EXTDLL | FCVAR_PROTECTED, 0.0f},
  };
  const auto& registered = engine->Registered();
  // Must stop the test on a mismatch, since the loop indexes the three expected rows by the
  // registered count.
  ASSERT_EQ(registered.size(), 3u);
  for (size_t i = 0; i < registered.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(registered[i].name, expected[i].name);
    EXPECT_EQ(registered[i].defaultText, expected[i].text);
    EXPECT_EQ(registered[i].flags, expected[i].flags);
    EXPECT_EQ(registered[i].value, expected[i].value);
    // The engine keeps the address: the record must be the static one.
    EXPECT_EQ(registered[i].record, &g_cvarTable[i]);
    EXPECT_EQ(registered[i].record->next, nullptr);
  }
  // A null name in the fourth record marks the end of the table.
  EXPECT_EQ(g_cvarTable[3].name, nullptr);
  // Three calls in total, so registering the variables is all that an attach asks of the engine.
  EXPECT_EQ(engine->TotalCalls(), 3);
}

TEST_F(AttachTest, AttachHandsOverOnlyTheThreeTableFillers) {
  ASSERT_EQ(Meta_Attach(PT_CHANGELEVEL, &functions, &hostGlobals, &game), 1);

  // SetUp filled this table with 0x5A bytes, so a null here was written by the attach and not
  // merely left over.
  EXPECT_EQ(functions.pfnGetEntityAPI, nullptr);
  EXPECT_EQ(functions.pfnGetEntityAPI_Post, nullptr);
  EXPECT_EQ(functions.pfnGetEntityAPI2, &GetEntityAPI2);
  EXPECT_EQ(functions.pfnGetEntityAPI2_Post, &GetEntityAPI2_Post);
  EXPECT_EQ(functions.pfnGetNewDLLFunctions, nullptr);
  EXPECT_EQ(functions.pfnGetNewDLLFunctions_Post, nullptr);
  EXPECT_EQ(functions.pfnGetEngineFunctions, nullptr);
  EXPECT_EQ(functions.pfnGetEngineFunctions_Post, &GetEngineFunctions_Post);
  EXPECT_EQ(gpMetaGlobals, &hostGlobals);
}

TEST_F(AttachTest, AttachClearsOnlyConnectionAccessAndAnchorsOfEverySlot) {
  ASSERT_EQ(Meta_Attach(PT_CHANGELEVEL, &functions, &hostGlobals, &game), 1);

  for (int i = 0; i < kSlotCount; ++i) {
    SCOPED_TRACE(i);
    const PlayerSlot& slot = g_playerSlots[i];
    EXPECT_EQ(slot.connected, 0);
    EXPECT_EQ(slot.authorised, 0);
    EXPECT_EQ(slot.anchor, nullptr);
    EXPECT_EQ(slot.viewAnchor, nullptr);
    EXPECT_EQ(slot.heldAnchor, nullptr) << "no suspended watch either";
    // From here on the values are those from SetUp: an attach does not reset the jump button, the
    // view target, the info time or the cycle position.
    EXPECT_EQ(slot.jumpHeld, 1);
    EXPECT_EQ(slot.viewTarget, engine->Edict(1));
    EXPECT_EQ(slot.nextInfoTime, 7.5f);
    EXPECT_EQ(slot.cycleIndex, 3);
  }
  // Forgotten, not released: the world was not flagged.
  EXPECT_EQ(engine->Edict(0)->v.flags & FL_KILLME, 0);
}

// One table getter with the handlers it should install, each paired with its slot's position in
// DLL_FUNCTIONS.
struct Filler {
  const char* name;
  int (*fill)(DLL_FUNCTIONS*, int*);
  std::vector<std::pair<int, HookSlot>> handlers;
};

// The numbers count the members of DLL_FUNCTIONS from 0, so they hold only for that exact member
// order. A hook added to either getter needs a row here, or its slot is expected to be null.
std::vector<Filler> Fillers() {
  return {
      {"pre",
       GetEntityAPI2,
       {{18, AsSlot(&OnClientPutInServer)},
        {19, AsSlot(&OnClientCommand)},
        {20, AsSlot(&OnClientUserInfoChanged)},
        {21, AsSlot(&OnServerActivate)},
        {37, AsSlot(&OnSetupVisibility)},
        {43, AsSlot(&OnCmdStart)}}},
      {"post",
       GetEntityAPI2_Post,
       {{16, AsSlot(&OnClientDisconnectPost)},
        {22, AsSlot(&OnServerDeactivatePost)},
        {24, AsSlot(&OnPlayerPostThinkPost)},
        {39, AsSlot(&OnAddToFullPackPost)}}},
  };
}

TEST_F(EngineTest, TableFillerInstallsItsHandlersAndClearsEveryOtherSlot) {
  for (const Filler& filler : Fillers()) {
    SCOPED_TRACE(filler.name);
    DLL_FUNCTIONS table = TableOfOtherPointers();
    int version = INTERFACE_VERSION;

    EXPECT_EQ(filler.fill(&table, &version), 1);

    EXPECT_EQ(version, INTERFACE_VERSION);
    for (int slot = 0; slot < kGameTableSize; ++slot) {
      // Null stands unless the getter lists a handler for this slot. The pre getter's slot 18
      // expects OnClientPutInServer, while the post getter's slot 18 must be cleared.
      HookSlot expected = nullptr;
      for (const auto& handler : filler.handlers) {
        if (handler.first == slot) expected = handler.second;
      }
      EXPECT_EQ(SlotAt(table, slot), expected) << "slot " << slot;
    }
  }
}

TEST_F(EngineTest, TableFillerAnswersAnotherVersionWith140AndNoTable) {
  for (const Filler& filler : Fillers()) {
    // The two direct neighbours of 140, zero, and 140 with its sign flipped: the version must
    // match exactly, and a newer one is refused like an older one.
    for (int asked : {139, 141, 0, -140}) {
      SCOPED_TRACE(std::string(filler.name) + " " + std::to_string(asked));
      DLL_FUNCTIONS table = TableOfOtherPointers();
      const DLL_FUNCTIONS before = table;
      int version = asked;

      EXPECT_EQ(filler.fill(&table, &version), 0);

      // The getter writes its own version over the one asked for, which tells the host why it was
      // refused.
      EXPECT_EQ(version, 140);
      EXPECT_EQ(memcmp(&table, &before, sizeof table), 0);
    }
  }
}

// The null table is checked before the version. In the other order, 139 would come back as 140.
TEST_F(EngineTest, TableFillerGivenNoTableFailsAndLeavesTheVersion) {
  for (const Filler& filler : Fillers()) {
    SCOPED_TRACE(filler.name);
    int version = 139;
    EXPECT_EQ(filler.fill(nullptr, &version), 0);
    EXPECT_EQ(version, 139);
  }
}

// Detach while two players watch each other and a third watches himself.
TEST_F(PluginTest, DetachFlagsEveryAnchorAndChangesNothingElse) {
  edict_t* a = Join(1, "alice");
  edict_t* b = Join(2, "bob");
  edict_t* c = Join(3, "carol");
  Jump(a, true);  // alice's button stays down
  Command(a, {"kaz", "bob"});
  Command(b, {"kaz", "alice"});
  Command(c, {"kaz", "carol"});
  // Saved beforehand because the detach clears the slots, which would leave no way to reach the
  // entities.
  edict_t* anchors[] = {Slot(1).anchor, Slot(2).anchor, Slot(3).anchor};
  PlayerSlot before[kSlotCount];
  memcpy(before, g_playerSlots, sizeof before);
  // Drops the view changes that the three commands caused, so that the counts below belong to the
  // detach alone.
  engine->ClearRecords();

  EXPECT_EQ(Meta_Detach(PT_CHANGELEVEL, PNL_COMMAND), 1);

  for (edict_t* anchor : anchors) {
    // The detach flags the anchors for the engine's next freeing pass and does not free them
    // itself, so the saved pointers can still be read here.
    EXPECT_NE(anchor->v.flags & FL_KILLME, 0);
    EXPECT_EQ(anchor->v.classname, 0);
  }
  // Covers the unused slots too; they must come through the detach unchanged.
  for (int i = 0; i < kSlotCount; ++i) {
    SCOPED_TRACE(i);
    const PlayerSlot& slot = g_playerSlots[i];
    EXPECT_EQ(slot.anchor, nullptr);
    EXPECT_EQ(slot.viewAnchor, nullptr);
    EXPECT_EQ(slot.connected, before[i].connected);
    EXPECT_EQ(slot.authorised, before[i].authorised);
    EXPECT_EQ(slot.jumpHeld, before[i].jumpHeld);
    // Unlike the attach, the detach ends each watch, so the view target is cleared along with the
    // anchors.
    EXPECT_EQ(slot.viewTarget, nullptr);
    EXPECT_EQ(slot.nextInfoTime, before[i].nextInfoTime);
    EXPECT_EQ(slot.cycleIndex, before[i].cycleIndex);
  }
  EXPECT_TRUE(engine->Messages().empty());
  // Every watcher has his own view back, once.
  ASSERT_EQ(engine->Views().size(), 3u);
  // The views come back in slot order, and carol, who watched herself, gets hers back like the
  // others.
  const edict_t* watchers[] = {a, b, c};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(engine->Views()[i].client, watchers[i]);
    EXPECT_EQ(engine->Views()[i].view, watchers[i]);
  }
}

}  // namespace
