// Our declarations of the Metamod plugin host's interface: only what kaz_mm
// and its simulated host use, each number proven for the target being built.
#pragma once

#include "engine.h"

// The numbers rise with the strength of a hook's answer, so a host can find the strongest of
// several plugins' results by comparing them as ints.
enum META_RES : int {
  MRES_UNSET = 0,
  MRES_IGNORED = 1,
  MRES_HANDLED = 2,
  // The original function still runs, but its return value is replaced by the hook's.
  MRES_OVERRIDE = 3,
  // The original function is skipped, so the hook must supply whatever the caller expects back.
  MRES_SUPERCEDE = 4,
};

// One type serves two purposes: plugin_info_t states with it when a plugin may come and go, and
// MetaAttachFn and MetaDetachFn receive it as the current moment. The order matters, because a
// host compares the two as numbers.
enum PLUG_LOADTIME : int {
  PT_NEVER = 0,
  PT_STARTUP = 1,
  PT_CHANGELEVEL = 2,
  PT_ANYTIME = 3,
  PT_ANYPAUSE = 4,
};

enum PL_UNLOAD_REASON : int {
  PNL_NULL = 0,
  PNL_INI_DELETED = 1,
  PNL_FILE_NEWER = 2,
  PNL_COMMAND = 3,
  PNL_CMD_FORCED = 4,
  PNL_DELAYED = 5,
  PNL_PLUGIN = 6,
  PNL_PLG_FORCED = 7,
  PNL_RELOAD = 8,
};

// The enums cross a binary interface inside structs and as arguments. A target with another int
// width would shift the offsets asserted below, so it must fail here.
static_assert(sizeof(META_RES) == 4, "META_RES is an int");
static_assert(sizeof(PLUG_LOADTIME) == 4, "PLUG_LOADTIME is an int");
static_assert(sizeof(PL_UNLOAD_REASON) == 4, "PL_UNLOAD_REASON is an int");

// The text is major:minor. A plugin puts it in plugin_info_t::ifvers, where the host compares it
// with its own.
#define META_INTERFACE_VERSION "5:13"

// Seven pointers, then two 4-byte enums: 7 * 4 + 8 = 36 bytes on i386 and 7 * 8 + 8 = 64 on
// x86_64, with no padding in either. MetaQueryFn hands the host a pointer to this record, so it
// needs static storage in the plugin.
struct plugin_info_t {
  const char* ifvers;
  const char* name;
  const char* version;
  const char* date;
  const char* author;
  const char* url;
  const char* logtag;
  PLUG_LOADTIME loadable;
  PLUG_LOADTIME unloadable;
};
static_assert(offsetof(plugin_info_t, ifvers) == 0, "plugin_info_t::ifvers");
static_assert(offsetof(plugin_info_t, name) == KAZ_BY_TARGET(4, 8), "plugin_info_t::name");
static_assert(offsetof(plugin_info_t, version) == KAZ_BY_TARGET(8, 16), "plugin_info_t::version");
static_assert(offsetof(plugin_info_t, date) == KAZ_BY_TARGET(12, 24), "plugin_info_t::date");
static_assert(offsetof(plugin_info_t, author) == KAZ_BY_TARGET(16, 32), "plugin_info_t::author");
static_assert(offsetof(plugin_info_t, url) == KAZ_BY_TARGET(20, 40), "plugin_info_t::url");
static_assert(offsetof(plugin_info_t, logtag) == KAZ_BY_TARGET(24, 48), "plugin_info_t::logtag");
static_assert(offsetof(plugin_info_t, loadable) == KAZ_BY_TARGET(28, 56), "loadable");
static_assert(offsetof(plugin_info_t, unloadable) == KAZ_BY_TARGET(32, 60), "unloadable");
static_assert(sizeof(plugin_info_t) == KAZ_BY_TARGET(36, 64), "plugin_info_t size");

// The three enums end at byte 12. On i386 the first pointer follows at once, while on x86_64 it
// needs 8-byte alignment, so 4 bytes of padding move it to 16 and the size becomes 32.
struct meta_globals_t {
  META_RES mres;
  META_RES prev_mres;
  META_RES status;
  void* orig_ret;
  void* override_ret;
};
static_assert(offsetof(meta_globals_t, mres) == 0, "meta_globals_t::mres");
static_assert(offsetof(meta_globals_t, prev_mres) == 4, "meta_globals_t::prev_mres");
static_assert(offsetof(meta_globals_t, status) == 8, "meta_globals_t::status");
static_assert(offsetof(meta_globals_t, orig_ret) == KAZ_BY_TARGET(12, 16), "orig_ret");
static_assert(offsetof(meta_globals_t, override_ret) == KAZ_BY_TARGET(16, 24), "override_ret");
static_assert(sizeof(meta_globals_t) == KAZ_BY_TARGET(20, 32), "meta_globals_t size");

using GetEntityApiFn = int (*)(DLL_FUNCTIONS* table, int interfaceVersion);
using GetEntityApi2Fn = int (*)(DLL_FUNCTIONS* table, int* interfaceVersion);
using GetNewDllFunctionsFn = int (*)(NEW_DLL_FUNCTIONS* table, int* interfaceVersion);
using GetEngineFunctionsFn = int (*)(enginefuncs_t* table, int* interfaceVersion);

// Pre hooks and _Post hooks alternate, and a null member means that nothing is hooked there. The
// API2 getters take the version by pointer, so they can write back the one they support, which the
// by-value form cannot.
struct META_FUNCTIONS {
  GetEntityApiFn pfnGetEntityAPI;
  GetEntityApiFn pfnGetEntityAPI_Post;
  GetEntityApi2Fn pfnGetEntityAPI2;
  GetEntityApi2Fn pfnGetEntityAPI2_Post;
  GetNewDllFunctionsFn pfnGetNewDLLFunctions;
  GetNewDllFunctionsFn pfnGetNewDLLFunctions_Post;
  GetEngineFunctionsFn pfnGetEngineFunctions;
  GetEngineFunctionsFn pfnGetEngineFunctions_Post;
};
// Function pointers fill the struct, so its offsets are multiples of the pointer size and need no
// KAZ_BY_TARGET.
static_assert(offsetof(META_FUNCTIONS, pfnGetEntityAPI2) == 2 * sizeof(void*), "API2 slot");
static_assert(offsetof(META_FUNCTIONS, pfnGetEntityAPI2_Post) == 3 * sizeof(void*), "API2_Post");
static_assert(offsetof(META_FUNCTIONS, pfnGetEngineFunctions_Post) == 7 * sizeof(void*),
              "GetEngineFunctions_Post slot");
static_assert(sizeof(META_FUNCTIONS) == 8 * sizeof(void*), "META_FUNCTIONS size");

// Engine hooks: the host hands a zeroed table of its own size, at least the
// 144 shared slots; a getter fills only the slots it hooks, none past them.
constexpr int ENGINE_INTERFACE_VERSION = 138;

struct gamedll_funcs_t {
  DLL_FUNCTIONS* dllapi_table;
  NEW_DLL_FUNCTIONS* newapi_table;
};
static_assert(offsetof(gamedll_funcs_t, newapi_table) == KAZ_BY_TARGET(4, 8), "newapi_table");
static_assert(sizeof(gamedll_funcs_t) == KAZ_BY_TARGET(8, 16), "gamedll_funcs_t size");

using mutil_slot_t = void (*)();

// Just one slot is called, and the reserved arrays hold it in place: 8 before it, 9 after it, 18
// in total. Giving a reserved slot a real signature means splitting its array without changing
// that total.
struct mutil_funcs_t {
  mutil_slot_t reserved_before_pfnGetUserMsgID[8];
  int (*pfnGetUserMsgID)(plugin_info_t* plugin, const char* name, int* size);  // 8
  mutil_slot_t reserved_after_pfnGetUserMsgID[9];
};
static_assert(offsetof(mutil_funcs_t, pfnGetUserMsgID) == 8 * sizeof(void*), "GetUserMsgID slot");
static_assert(sizeof(mutil_funcs_t) == 18 * sizeof(void*), "mutil_funcs_t size");

// The three Metamod entry points, as the host looks them up by name.
using MetaQueryFn = int (*)(const char* interfaceVersion, plugin_info_t** info,
                            mutil_funcs_t* util);
using MetaAttachFn = int (*)(PLUG_LOADTIME now, META_FUNCTIONS* functions, meta_globals_t* globals,
                             gamedll_funcs_t* game);
using MetaDetachFn = int (*)(PLUG_LOADTIME now, PL_UNLOAD_REASON reason);
