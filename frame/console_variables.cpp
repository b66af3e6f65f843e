/*
 * Defines the plugin's console variables and registers them with the engine in table order,
 * stopping at the record whose name is null.
 */
#include "frame/console_variables.h"

#include "frame/host.h"
#include "frame/version.h"

namespace {

// A cvar record takes a mutable char pointer, so the starting texts are arrays and not string
// literals.
char g_versionText[] = KAZ_VERSION_TEXT;
char g_setinfoText[] = "_tgw_yq";
char g_passwordText[] = "";

}  // namespace

// The password is protected so that server queries never show its text.
cvar_t g_cvarTable[] = {
    {"kaz_version", g_versionText, FCVAR_SERVER | FCVAR_EXTDLL, KAZ_VERSION_VALUE, nullptr},
    {"kaz_setinfo", g_setinfoText, FCVAR_EXTDLL, 0.0f, nullptr},
    {"kaz_password", g_passwordText, FCVAR_EXTDLL | FCVAR_PROTECTED, 0.0f, nullptr},
    {nullptr, nullptr, 0, 0.0f, nullptr},
};

void RegisterConsoleVariables() {
  for (cvar_t* variable = g_cvarTable; variable->name != nullptr; ++variable) {
    g_engfuncs.pfnCVarRegister(variable);
  }
}
