// A scriptable plugin for the simulator's own tests: every dispatched hook,
// pre and post, writes the result its script names and records the host
// globals it saw. Built twice (two names) so that dispatch order across
// plugins can be tested. Loadable and unloadable at level change only.
#include <stdlib.h>
#include <string.h>

#include "tests/sim/probe_control.h"

namespace {

// Lets a test script the plugin and look inside it through one static control block. The host must
// call GiveFnptrsToDll before Meta_Attach, because attach registers a cvar through the copied
// engine table. Meta_Attach stores the host's globals before handing out the hook tables, since
// the hooks read and write mres through that pointer. Hooks then builds the pre and post tables
// from the same code, differing in which script and seen arrays they use.
enginefuncs_t g_engine;
ProbeControl g_control;

char g_cvarName[] = PROBE_NAME "_setting";
char g_cvarText[] = "default";
// The name and text are writable arrays because cvar_t takes plain char pointers. The engine links
// the registered cvar itself into its list, so it must outlive the attach call. PROBE_NAME in the
// name keeps the two builds' cvars apart.
cvar_t g_cvar = {g_cvarName, g_cvarText, FCVAR_EXTDLL, 0, nullptr};

plugin_info_t g_info = {META_INTERFACE_VERSION, PROBE_NAME, "1.0",   "1.1.2024",
                        "kaz_mm tests",         "-",        "PROBE", PT_CHANGELEVEL,
                        PT_CHANGELEVEL};

// For int hooks only, since the result pointers are read as int. What the host set is recorded
// before mres is written, so the script can't colour what the test reads.
int Report(ProbeScript* script, ProbeSeen* seen, int slot) {
  meta_globals_t* g = g_control.meta;
  ProbeSeen& s = seen[slot];
  s.calls++;
  s.status = g->status;
  s.prevMres = g->prev_mres;
  s.hasOrig = g->orig_ret != nullptr;
  // A missing result is stored as 0, so hasOrig is what tells "no result" from a real 0.
  s.orig = s.hasOrig ? *static_cast<int*>(g->orig_ret) : 0;
  s.hasOverride = g->override_ret != nullptr;
  s.override_ = s.hasOverride ? *static_cast<int*>(g->override_ret) : 0;
  if (script[slot].mres != 0) g->mres = static_cast<META_RES>(script[slot].mres);
  return script[slot].value;
}

// Void hooks publish no result: only int hooks read orig_ret.
void ReportVoid(ProbeScript* script, ProbeSeen* seen, int slot) {
  meta_globals_t* g = g_control.meta;
  ProbeSeen& s = seen[slot];
  s.calls++;
  s.status = g->status;
  s.prevMres = g->prev_mres;
  s.hasOrig = g->orig_ret != nullptr;
  s.hasOverride = g->override_ret != nullptr;
  if (script[slot].mres != 0) g->mres = static_cast<META_RES>(script[slot].mres);
}

// strncpy adds no terminator when the text fills the buffer, so the last byte is set by hand: a
// 64-byte buffer keeps 63 characters. The size must be at least 1.
void CopyText(char* out, size_t size, const char* text) {
  strncpy(out, text != nullptr ? text : "(null)", size - 1);
  out[size - 1] = '\0';
}

// The hook table holds bare function pointers with no context argument, so the phase has to be
// part of the type: 0 is pre, 1 is post.
template <int Phase>
struct Hooks {
  static ProbeScript* script() { return Phase == 0 ? g_control.pre : g_control.post; }
  static ProbeSeen* seen() { return Phase == 0 ? g_control.seenPre : g_control.seenPost; }

  // The last argument is the hook's position in DLL_FUNCTIONS, and tests script by that number; 25
  // is pfnStartFrame, for example.
  static void GameInit() { ReportVoid(script(), seen(), 0); }
  static int Spawn(edict_t*) { return Report(script(), seen(), 1); }
  static qboolean ClientConnect(edict_t*, const char*, const char*, char reject[128]) {
    const int result = Report(script(), seen(), 15);
    // A superseded call never reaches the game, so the refusal text has to come from here.
    if (Phase == 0 && result == 0 && script()[15].mres == MRES_SUPERCEDE) {
      CopyText(reject, 128, "refused by " PROBE_NAME);
    }
    return result;
  }
  static void ClientDisconnect(edict_t*) { ReportVoid(script(), seen(), 16); }
  static void ClientPutInServer(edict_t*) { ReportVoid(script(), seen(), 18); }
  static void ClientCommand(edict_t*) {
    if (Phase == 0) {
      // Copied during the hook because the engine's argument strings belong to the command being
      // run. All four are read whatever the count, so commandArgc tells which were given.
      g_control.commandArgc = g_engine.pfnCmd_Argc();
      for (int i = 0; i < 4; ++i) {
        CopyText(g_control.commandArgv[i], sizeof(g_control.commandArgv[i]),
                 g_engine.pfnCmd_Argv(i));
      }
      CopyText(g_control.commandArgs, sizeof(g_control.commandArgs), g_engine.pfnCmd_Args());
    }
    ReportVoid(script(), seen(), 19);
  }
  static void ClientUserInfoChanged(edict_t*, char*) { ReportVoid(script(), seen(), 20); }
  static void ServerActivate(edict_t*, int, int) { ReportVoid(script(), seen(), 21); }
  static void ServerDeactivate() { ReportVoid(script(), seen(), 22); }
  static void PlayerPreThink(edict_t*) { ReportVoid(script(), seen(), 23); }
  static void PlayerPostThink(edict_t*) { ReportVoid(script(), seen(), 24); }
  static void StartFrame() { ReportVoid(script(), seen(), 25); }
  static int AddToFullPack(entity_state_t*, int e, edict_t*, edict_t*, int, int, unsigned char*) {
    // Report runs first, so the call is counted and recorded even when packetAnswer decides the
    // result.
    const int result = Report(script(), seen(), 39);
    // The range check comes before the array is indexed; other entities, and the pre phase, follow
    // the script.
    const int answer = Phase == 1 && e >= 0 && e < kProbePacketEntities
                           ? g_control.packetAnswer[e]
                           : static_cast<int>(kProbeFollowScript);
    if (answer == kProbeFollowScript) return result;
    // Replaces the mres Report just wrote, or the returned value would not count. With
    // packetAnswer[5] at kProbeLeaveOut, entity 5 gets MRES_OVERRIDE and 0.
    g_control.meta->mres = MRES_OVERRIDE;
    return answer == kProbeSend ? 1 : 0;
  }
  static void CmdStart(const edict_t*, const usercmd_t* cmd, unsigned int) {
    // Or-ed together, so a button held for a single command still shows later: 1 followed by 4
    // leaves 5.
    if (Phase == 0) g_control.buttonsSeen |= cmd->buttons;
    ReportVoid(script(), seen(), 43);
  }
  static void CmdEnd(const edict_t*) { ReportVoid(script(), seen(), 44); }

  static void Fill(DLL_FUNCTIONS* t) {
    // A null entry means the plugin does not hook that function.
    memset(t, 0, sizeof(*t));
    t->pfnGameInit = GameInit;
    t->pfnSpawn = Spawn;
    t->pfnClientConnect = ClientConnect;
    t->pfnClientDisconnect = ClientDisconnect;
    t->pfnClientPutInServer = ClientPutInServer;
    t->pfnClientCommand = ClientCommand;
    t->pfnClientUserInfoChanged = ClientUserInfoChanged;
    t->pfnServerActivate = ServerActivate;
    t->pfnServerDeactivate = ServerDeactivate;
    t->pfnPlayerPreThink = PlayerPreThink;
    t->pfnPlayerPostThink = PlayerPostThink;
    t->pfnStartFrame = StartFrame;
    t->pfnAddToFullPack = AddToFullPack;
    t->pfnCmdStart = CmdStart;
    t->pfnCmdEnd = CmdEnd;
  }
};

int GetApi(DLL_FUNCTIONS* table, int* version) {
  // On a mismatch the caller gets our version back and the table stays untouched.
  if (*version != INTERFACE_VERSION) {
    *version = INTERFACE_VERSION;
    return 0;
  }
  Hooks<0>::Fill(table);
  return 1;
}

int GetApiPost(DLL_FUNCTIONS* table, int* version) {
  if (*version != INTERFACE_VERSION) {
    *version = INTERFACE_VERSION;
    return 0;
  }
  Hooks<1>::Fill(table);
  return 1;
}

}  // namespace

KAZ_EXPORT ProbeControl* Probe_Control() {
  return &g_control;
}

KAZ_EXPORT void KAZ_ENGINE_CALL GiveFnptrsToDll(enginefuncs_t* engine, globalvars_t* globals) {
  // The hooks call through this copy, and g_control.engine points at it too, so a test that
  // changes an entry there changes what the hooks call.
  memcpy(&g_engine, engine, kEngineTableSize * sizeof(void*));
  g_control.engine = &g_engine;
  g_control.globals = globals;
}

KAZ_EXPORT int Meta_Query(const char* ifvers, plugin_info_t** info, mutil_funcs_t* util) {
  // Tests state another interface version through the environment.
  if (const char* version = getenv("PROBE_IFVERS")) g_info.ifvers = version;
  g_control.hostInterface = ifvers;
  g_control.util = util;
  g_control.info = &g_info;
  *info = &g_info;
  return 1;
}

KAZ_EXPORT int Meta_Attach(PLUG_LOADTIME now, META_FUNCTIONS* functions, meta_globals_t* globals,
                           gamedll_funcs_t*) {
  g_control.attachNow = now;
  g_control.meta = globals;
  // Returns before tables, scripts and cvar are set up, so a result of 0 stands for a plugin that
  // refused to attach. Text that is no number also gives 0.
  if (const char* result = getenv("PROBE_ATTACH_RESULT")) return atoi(result);
  functions->pfnGetEntityAPI2 = GetApi;
  functions->pfnGetEntityAPI2_Post = GetApiPost;
  // A zeroed script would leave mres unset in every hook. Since this resets both phases, a test
  // must write its scripts after the attach.
  for (int i = 0; i < kGameTableSize; ++i) {
    g_control.pre[i].mres = MRES_IGNORED;
    g_control.post[i].mres = MRES_IGNORED;
  }
  // A pre hook that leaves mres unset, for tests that cannot script.
  if (const char* slot = getenv("PROBE_UNSET_PRE"))
    g_control.pre[atoi(slot) % kGameTableSize].mres = 0;
  g_control.ownCvar = &g_cvar;
  g_engine.pfnCVarRegister(&g_cvar);
  return 1;
}

KAZ_EXPORT int Meta_Detach(PLUG_LOADTIME now, PL_UNLOAD_REASON reason) {
  g_control.detachCalls++;
  g_control.detachNow = now;
  g_control.detachReason = reason;
  return 1;
}
