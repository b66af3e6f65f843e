// The events the kaz plugin hooks, as the hooks of a test plugin that does
// one and the same thing in each: `HookBody()`, and `EntryBody()` in its table
// getters. The including file includes <string.h> and sdk/metamod.h, defines
// both functions, then includes this inside its anonymous namespace, once.
#pragma once

void OnClientPutInServer(edict_t*) {
  HookBody();
}
void OnClientCommand(edict_t*) {
  HookBody();
}
void OnClientUserInfoChanged(edict_t*, char*) {
  HookBody();
}
void OnServerActivate(edict_t*, int, int) {
  HookBody();
}
void OnCmdStart(const edict_t*, const usercmd_t*, unsigned int) {
  HookBody();
}
void OnSetupVisibility(edict_t*, edict_t*, unsigned char**, unsigned char**) {
  HookBody();
}
void OnClientDisconnectPost(edict_t*) {
  HookBody();
}
void OnServerDeactivatePost() {
  HookBody();
}
void OnPlayerPostThinkPost(edict_t*) {
  HookBody();
}
int OnAddToFullPackPost(entity_state_t*, int, edict_t*, edict_t*, int, int, unsigned char*) {
  HookBody();
  return 0;
}

// On a version mismatch the host learns ours and gets no table.
bool AcceptTable(DLL_FUNCTIONS* table, int* version) {
  if (table == nullptr) return false;
  if (*version != INTERFACE_VERSION) {
    *version = INTERFACE_VERSION;
    return false;
  }
  memset(table, 0, sizeof(*table));
  return true;
}

int GetEntityApi2(DLL_FUNCTIONS* table, int* version) {
  EntryBody();
  if (!AcceptTable(table, version)) return 0;
  table->pfnClientPutInServer = OnClientPutInServer;
  table->pfnClientCommand = OnClientCommand;
  table->pfnClientUserInfoChanged = OnClientUserInfoChanged;
  table->pfnServerActivate = OnServerActivate;
  table->pfnCmdStart = OnCmdStart;
  table->pfnSetupVisibility = OnSetupVisibility;
  return 1;
}

int GetEntityApi2Post(DLL_FUNCTIONS* table, int* version) {
  EntryBody();
  if (!AcceptTable(table, version)) return 0;
  table->pfnClientDisconnect = OnClientDisconnectPost;
  table->pfnServerDeactivate = OnServerDeactivatePost;
  table->pfnPlayerPostThink = OnPlayerPostThinkPost;
  table->pfnAddToFullPack = OnAddToFullPackPost;
  return 1;
}
