// Our declarations of the Half-Life engine's game-library interface: only what
// kaz_mm and its simulated server use. Every number is proven below its
// declaration for the target being built; a layout change fails the build.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

// Basic types -----------------------------------------------------------------

using qboolean = int;
using string_t = int;  // offset from globalvars_t::pStringBase, 32 bits everywhere
using vec3_t = float[3];

static_assert(sizeof(qboolean) == 4, "qboolean is an int");
// On a 64-bit target the offset stays a signed 32-bit number, so text named by a string_t must lie
// within 2 GiB of pStringBase.
static_assert(sizeof(string_t) == 4, "string_t is a 32-bit offset on every target");
static_assert(sizeof(vec3_t) == 12, "vec3_t is three floats");
// KAZ_BY_TARGET takes the 32-bit value first and the 64-bit value second, as the pointer sizes 4
// and 8 show; the paired numbers below read the same way.
static_assert(sizeof(void*) == KAZ_BY_TARGET(4, 8), "pointer size");

// Declared ahead because entvars_t points to edicts, while edict_t holds an entvars_t by value and
// so must come after it.
struct edict_t;

// Constants -------------------------------------------------------------------

constexpr int FL_CLIENT = 0x8;
constexpr int FL_FAKECLIENT = 0x2000;
// Asks the engine to free the entity itself; ReleaseAnchor sets this bit instead of removing the
// anchor. It is bit 30, the highest that still fits a positive int.
constexpr int FL_KILLME = 0x40000000;
// Counter-Strike's mark on unassigned players and on its Spectator team (seen
// on the kit's cs.so); no other game library sets it.
constexpr int FL_SPECTATOR = 1 << 26;
// The zero AND shows that no bit is shared with the flags above, so a test for one flag cannot be
// answered by another.
static_assert(FL_SPECTATOR == 0x4000000 &&
                  (FL_SPECTATOR & (FL_CLIENT | FL_FAKECLIENT | FL_KILLME)) == 0,
              "FL_SPECTATOR is a flag bit of its own");
// The engine's mark on an HLTV proxy's edict (seen on the kit's ReHLDS: the
// proxy's flags read 0x4100008, FL_CLIENT | FL_PROXY | FL_SPECTATOR).
constexpr int FL_PROXY = 1 << 20;
// The last condition ties the three constants to the observed value: 0x8 + 0x100000 + 0x4000000 =
// 0x4100008.
static_assert(FL_PROXY == 0x100000 &&
                  (FL_PROXY & (FL_CLIENT | FL_FAKECLIENT | FL_KILLME | FL_SPECTATOR)) == 0 &&
                  (FL_CLIENT | FL_PROXY | FL_SPECTATOR) == 0x4100008,
              "FL_PROXY is a flag bit of its own");
// Goes into entity_state_t::eflags, which is one byte wide; it asks the client to interpolate the
// entity's movement.
constexpr int EFLAG_SLERP = 1;
// A bit mask, not a button number: jump is held when buttons & 2 is not zero.
constexpr int IN_JUMP = 2;
// Destinations for pfnMessageBegin. Both address a single client and so need its edict as the last
// argument; the unreliable one may be lost on the way.
constexpr int MSG_ONE = 1;
constexpr int MSG_ONE_UNRELIABLE = 8;
// The message type for temporary entities. The first byte written after it selects the kind, such
// as TE_TEXTMESSAGE.
constexpr int SVC_TEMPENTITY = 23;
constexpr int TE_TEXTMESSAGE = 29;
constexpr int HUD_PRINTTALK = 3;
// These are separate bits that can be combined in cvar_t::flags: all three together give 0x2C.
constexpr int FCVAR_SERVER = 4;
constexpr int FCVAR_EXTDLL = 8;
// The engine does not publish the value of a variable with this flag, which suits passwords.
constexpr int FCVAR_PROTECTED = 0x20;
// A value for rendermode, while the next constant belongs in renderfx; the two fields are numbered
// independently.
constexpr int kRenderGlow = 3;
constexpr int kRenderFxNoDissipation = 14;
constexpr int SOLID_NOT = 0;
constexpr int MOVETYPE_NOCLIP = 8;
// Engine and game library compare this number when the function table is handed over, and the
// table layout below holds for this version.
constexpr int INTERFACE_VERSION = 140;

// Limits the engine enforces.
constexpr int kMaxUserMessageBytes = 192;
constexpr int kMaxTextMessageChars = 512;
// HLDS builds every message, header and data, in one buffer of this size.
constexpr int kMaxMessageBytes = 512;
constexpr int kMaxInfoStringBytes = 256;
// slots.h states the same limit on its own as kHighestPlayerSlot (33 - 1 = 32); neither is derived
// from the other, so a change to one does not reach the other.
constexpr int kMaxEnginePlayers = 32;

// Console variable ------------------------------------------------------------

struct cvar_t {
  const char* name;
  char* string;
  int flags;
  float value;
  // The engine chains registered variables through this pointer and keeps the structure itself,
  // not a copy, so a registered cvar_t must stay at its address while the engine uses it.
  cvar_t* next;
};
static_assert(offsetof(cvar_t, name) == 0, "cvar_t::name");
static_assert(offsetof(cvar_t, string) == KAZ_BY_TARGET(4, 8), "cvar_t::string");
static_assert(offsetof(cvar_t, flags) == KAZ_BY_TARGET(8, 16), "cvar_t::flags");
static_assert(offsetof(cvar_t, value) == KAZ_BY_TARGET(12, 20), "cvar_t::value");
static_assert(offsetof(cvar_t, next) == KAZ_BY_TARGET(16, 24), "cvar_t::next");
// The fields fit without padding: 4+4+4+4+4 = 20 bytes with 32-bit pointers, 8+8+4+4+8 = 32 with
// 64-bit ones.
static_assert(sizeof(cvar_t) == KAZ_BY_TARGET(20, 32), "cvar_t size");

// Engine globals --------------------------------------------------------------

struct globalvars_t {
  // Server time in seconds; InitPlayerSlot adds 1.0 to it to make the target info due one second
  // later.
  float time;
  float frametime;
  float reserved_force_retouch;
  string_t mapname;
  string_t reserved_startspot;
  float deathmatch;
  // Members named reserved_ only hold room so that the next used field lands at its offset. Here
  // deathmatch ends at byte 24, and 24 + 120 = 144 or 24 + 128 = 152 is where maxClients must
  // begin.
  unsigned char reserved_after_deathmatch[KAZ_BY_TARGET(120, 128)];
  // Set by the server's configuration, so it can exceed the slot table; HighestPlayerIndex caps it
  // before it is used as a table bound.
  int maxClients;
  int maxEntities;
  const char* pStringBase;
  unsigned char reserved_after_pStringBase[KAZ_BY_TARGET(16, 24)];
};
static_assert(offsetof(globalvars_t, time) == 0, "globalvars_t::time");
static_assert(offsetof(globalvars_t, frametime) == 4, "globalvars_t::frametime");
static_assert(offsetof(globalvars_t, mapname) == 12, "globalvars_t::mapname");
static_assert(offsetof(globalvars_t, deathmatch) == 20, "globalvars_t::deathmatch");
static_assert(offsetof(globalvars_t, maxClients) == KAZ_BY_TARGET(144, 152), "maxClients");
static_assert(offsetof(globalvars_t, maxEntities) == KAZ_BY_TARGET(148, 156), "maxEntities");
static_assert(offsetof(globalvars_t, pStringBase) == KAZ_BY_TARGET(152, 160), "pStringBase");
// The tail closes the sum: 152 + 4 + 16 = 172 and 160 + 8 + 24 = 192.
static_assert(sizeof(globalvars_t) == KAZ_BY_TARGET(172, 192), "globalvars_t size");

// Entity variables ------------------------------------------------------------

struct entvars_t {
  string_t classname;
  string_t reserved_globalname;
  vec3_t origin;
  unsigned char reserved_after_origin[12];
  vec3_t velocity;
  unsigned char reserved_after_velocity[36];
  vec3_t angles;
  unsigned char reserved_after_angles[24];
  vec3_t v_angle;
  unsigned char reserved_after_v_angle[52];
  int modelindex;
  string_t model;
  unsigned char reserved_after_model[76];
  int movetype;
  int solid;
  unsigned char reserved_after_solid[8];
  int effects;
  unsigned char reserved_after_effects[44];
  int rendermode;
  // A float here but an int in entity_state_t, so the value changes type on its way into a packet.
  float renderamt;
  unsigned char reserved_rendercolor[12];
  int renderfx;
  float health;
  unsigned char reserved_after_health[12];
  // Zero means alive; IsPlaying relies on this instead of health.
  int deadflag;
  vec3_t view_ofs;
  int button;
  unsigned char reserved_after_button[KAZ_BY_TARGET(20, 36)];
  edict_t* owner;
  unsigned char reserved_after_owner[KAZ_BY_TARGET(8, 12)];
  // A set of FL_ bits. Change it with |= or &= as ReleaseAnchor does, since a plain assignment
  // would drop the engine's own marks.
  int flags;
  unsigned char reserved_after_flags[4];
  int team;
  unsigned char reserved_after_team[12];
  float armorvalue;
  unsigned char reserved_after_armorvalue[12];
  string_t targetname;
  string_t netname;
  unsigned char reserved_after_netname[52];
  // Points back to the edict that holds these variables, for code that was given only the
  // entvars_t.
  edict_t* pContainingEntity;
  int playerclass;
  float maxspeed;
  unsigned char reserved_after_maxspeed[48];
  int iuser1;  // the game's observer mode: 0 for a player who is no spectator
  int iuser2;  // the game's observed player
  unsigned char reserved_after_iuser2[KAZ_BY_TARGET(88, 104)];
};
static_assert(offsetof(entvars_t, classname) == 0, "entvars_t::classname");
static_assert(offsetof(entvars_t, origin) == 8, "entvars_t::origin");
// Origin starts at 8 and takes 12 bytes, and the 12 reserved ones after it bring velocity to 32.
// The other offsets add up the same way.
static_assert(offsetof(entvars_t, velocity) == 32, "entvars_t::velocity");
static_assert(offsetof(entvars_t, angles) == 80, "entvars_t::angles");
static_assert(offsetof(entvars_t, v_angle) == 116, "entvars_t::v_angle");
static_assert(offsetof(entvars_t, modelindex) == 180, "entvars_t::modelindex");
static_assert(offsetof(entvars_t, model) == 184, "entvars_t::model");
static_assert(offsetof(entvars_t, movetype) == 264, "entvars_t::movetype");
static_assert(offsetof(entvars_t, solid) == 268, "entvars_t::solid");
static_assert(offsetof(entvars_t, effects) == 280, "entvars_t::effects");
static_assert(offsetof(entvars_t, rendermode) == 328, "entvars_t::rendermode");
static_assert(offsetof(entvars_t, renderamt) == 332, "entvars_t::renderamt");
static_assert(offsetof(entvars_t, renderfx) == 348, "entvars_t::renderfx");
static_assert(offsetof(entvars_t, health) == 352, "entvars_t::health");
static_assert(offsetof(entvars_t, deadflag) == 368, "entvars_t::deadflag");
static_assert(offsetof(entvars_t, view_ofs) == 372, "entvars_t::view_ofs");
static_assert(offsetof(entvars_t, button) == 384, "entvars_t::button");
// The first offset that depends on the target. Button ends at 388 on both; 388 + 20 = 408 and 388
// + 36 = 424, because the reserved stretch holds pointers that grow and must be aligned.
static_assert(offsetof(entvars_t, owner) == KAZ_BY_TARGET(408, 424), "entvars_t::owner");
static_assert(offsetof(entvars_t, flags) == KAZ_BY_TARGET(420, 444), "entvars_t::flags");
static_assert(offsetof(entvars_t, team) == KAZ_BY_TARGET(428, 452), "entvars_t::team");
static_assert(offsetof(entvars_t, armorvalue) == KAZ_BY_TARGET(444, 468), "armorvalue");
static_assert(offsetof(entvars_t, targetname) == KAZ_BY_TARGET(460, 484), "targetname");
static_assert(offsetof(entvars_t, netname) == KAZ_BY_TARGET(464, 488), "entvars_t::netname");
static_assert(offsetof(entvars_t, pContainingEntity) == KAZ_BY_TARGET(520, 544),
              "entvars_t::pContainingEntity");
static_assert(offsetof(entvars_t, playerclass) == KAZ_BY_TARGET(524, 552), "playerclass");
static_assert(offsetof(entvars_t, maxspeed) == KAZ_BY_TARGET(528, 556), "entvars_t::maxspeed");
static_assert(offsetof(entvars_t, iuser1) == KAZ_BY_TARGET(580, 608), "entvars_t::iuser1");
static_assert(offsetof(entvars_t, iuser2) == KAZ_BY_TARGET(584, 612), "entvars_t::iuser2");
// Iuser2 ends at 588 or 616, and the last reserved bytes complete it: 588 + 88 = 676, 616 + 104 =
// 720.
static_assert(sizeof(entvars_t) == KAZ_BY_TARGET(676, 720), "entvars_t size");

// Entity record ---------------------------------------------------------------

struct edict_t {
  // Not zero while the record is unused. The record stays in the array then, so a pointer to it
  // can still be read after its entity is gone.
  qboolean free;
  // Changes when the record is reused, which tells a new entity from the old one at the same
  // address.
  int serialnumber;
  unsigned char reserved_engine_links[KAZ_BY_TARGET(112, 120)];
  float freetime;
  void* pvPrivateData;
  entvars_t v;
};
static_assert(offsetof(edict_t, free) == 0, "edict_t::free");
static_assert(offsetof(edict_t, serialnumber) == 4, "edict_t::serialnumber");
static_assert(offsetof(edict_t, freetime) == KAZ_BY_TARGET(120, 128), "edict_t::freetime");
// On 64-bit targets freetime ends at 132, and the compiler adds 4 bytes of padding to align this
// pointer to 136. On 32-bit ones it follows at 124 directly.
static_assert(offsetof(edict_t, pvPrivateData) == KAZ_BY_TARGET(124, 136), "pvPrivateData");
static_assert(offsetof(edict_t, v) == KAZ_BY_TARGET(128, 144), "edict_t::v");
// The size matters beyond the last field: LearnEdictArray and IndexInArray step through the
// engine's array in units of it. With 804 bytes, edict 3 begins 2412 bytes after the start, and a
// wrong size would give wrong indices.
static_assert(sizeof(edict_t) == KAZ_BY_TARGET(804, 864), "edict_t size");

// Packet entity state and movement command -------------------------------------

struct entity_state_t {
  int entityType;
  int number;
  unsigned char reserved_after_number[8];
  vec3_t origin;
  vec3_t angles;
  int modelindex;
  unsigned char reserved_after_modelindex[16];
  int effects;
  unsigned char reserved_after_effects[4];
  // One byte, followed by three reserved ones that bring rendermode to a multiple of four: 68 + 1
  // + 3 = 72.
  unsigned char eflags;
  unsigned char reserved_after_eflags[3];
  int rendermode;
  int renderamt;
  unsigned char reserved_rendercolor[4];
  int renderfx;
  int movetype;
  unsigned char reserved_after_movetype[60];
  // An entity number, unlike entvars_t::owner, which is a pointer to an edict.
  int owner;
  unsigned char reserved_after_owner[184];
};
static_assert(offsetof(entity_state_t, entityType) == 0, "entity_state_t::entityType");
static_assert(offsetof(entity_state_t, number) == 4, "entity_state_t::number");
static_assert(offsetof(entity_state_t, origin) == 16, "entity_state_t::origin");
static_assert(offsetof(entity_state_t, angles) == 28, "entity_state_t::angles");
static_assert(offsetof(entity_state_t, modelindex) == 40, "entity_state_t::modelindex");
static_assert(offsetof(entity_state_t, effects) == 60, "entity_state_t::effects");
static_assert(offsetof(entity_state_t, eflags) == 68, "entity_state_t::eflags");
static_assert(sizeof(entity_state_t::eflags) == 1, "eflags is one byte");
static_assert(offsetof(entity_state_t, rendermode) == 72, "entity_state_t::rendermode");
static_assert(offsetof(entity_state_t, renderamt) == 76, "entity_state_t::renderamt");
static_assert(offsetof(entity_state_t, renderfx) == 84, "entity_state_t::renderfx");
static_assert(offsetof(entity_state_t, movetype) == 88, "entity_state_t::movetype");
static_assert(offsetof(entity_state_t, owner) == 152, "entity_state_t::owner");
// Owner ends at 156, and 156 + 184 = 340.
static_assert(sizeof(entity_state_t) == 340, "entity_state_t size");

struct usercmd_t {
  unsigned char reserved_before_buttons[30];
  // Held buttons as IN_ bits, 16 of them, while entvars_t::button is a full int.
  unsigned short buttons;
  unsigned char reserved_after_buttons[20];
};
static_assert(offsetof(usercmd_t, buttons) == 30, "usercmd_t::buttons");
static_assert(sizeof(usercmd_t::buttons) == 2, "buttons is 16 bits");
// 30 + 2 + 20 = 52 bytes.
static_assert(sizeof(usercmd_t) == 52, "usercmd_t size");

// Engine function table -------------------------------------------------------

// A slot that nothing of ours calls; only its place in the table matters.
using engine_slot_t = void (*)();

constexpr int kEngineTableSize = 144;  // the slots every engine and host agree on

// The engine fills this table by position, so the order of members is the interface and the names
// are ours. To name a slot inside a reserved array, split the array around it: taking slot 10 out
// of 3-22 leaves arrays of 7 and 12, and 7 + 1 + 12 is still 20. Then add a KAZ_ENGINE_SLOT check
// for it.
struct enginefuncs_t {
  // Returns the index that modelindex fields hold. The engine takes new models only while a level
  // is loading, so this belongs in the level start, and pfnSetModel needs a model precached this
  // way.
  int (*pfnPrecacheModel)(const char* path);                                      // 0
  engine_slot_t reserved_after_pfnPrecacheModel[1];                               // 1
  void (*pfnSetModel)(edict_t* e, const char* path);                              // 2
  engine_slot_t reserved_after_pfnSetModel[20];                                   // 3-22
  // Takes a string_t, not a C string, so the name must first go through pfnAllocString.
  edict_t* (*pfnCreateNamedEntity)(string_t className);                           // 23
  engine_slot_t reserved_after_pfnCreateNamedEntity[4];                           // 24-27
  void (*pfnSetOrigin)(edict_t* e, const float* origin);                          // 28
  engine_slot_t reserved_after_pfnSetOrigin[17];                                  // 29-45
  // Opens a message that the pfnWrite calls fill and pfnMessageEnd sends. Messages cannot be
  // nested: one must be ended before the next begins.
  void (*pfnMessageBegin)(int dest, int type, const float* origin, edict_t* to);  // 46
  void (*pfnMessageEnd)();                                                        // 47
  void (*pfnWriteByte)(int value);                                                // 48
  engine_slot_t reserved_after_pfnWriteByte[1];                                   // 49
  // Only the low 16 bits of the int are sent; pfnWriteByte likewise sends the low 8.
  void (*pfnWriteShort)(int value);                                               // 50
  engine_slot_t reserved_after_pfnWriteShort[3];                                  // 51-53
  // The closing zero byte is sent too and counts towards the message size, so a user message of
  // 192 bytes holds at most 191 characters of text.
  void (*pfnWriteString)(const char* text);                                       // 54
  engine_slot_t reserved_after_pfnWriteString[1];                                 // 55
  void (*pfnCVarRegister)(cvar_t* variable);                                      // 56
  engine_slot_t reserved_after_pfnCVarRegister[1];                                // 57
  // The text belongs to the engine; JudgeAccess copies the key it gets here into a buffer of its
  // own before it looks up the next variable.
  const char* (*pfnCVarGetString)(const char* name);                              // 58
  engine_slot_t reserved_after_pfnCVarGetString[8];                               // 59-66
  // The result is an offset from pStringBase and can be stored in string_t fields as it is.
  int (*pfnAllocString)(const char* text);                                        // 67
  engine_slot_t reserved_after_pfnAllocString[2];                                 // 68-69
  // The offset in bytes from the start of the edict array. The world is the first edict and gives
  // 0, which is why IsValidEntity rejects it together with null.
  int (*pfnEntOffsetOfPEntity)(const edict_t* e);                                 // 70
  int (*pfnIndexOfEdict)(const edict_t* e);                                       // 71
  edict_t* (*pfnPEntityOfEntIndex)(int index);                                    // 72
  engine_slot_t reserved_after_pfnPEntityOfEntIndex[2];                           // 73-74
  // Returns the number to pass as the type to pfnMessageBegin; a size of -1 declares a message of
  // variable length.
  int (*pfnRegUserMsg)(const char* name, int size);                               // 75
  engine_slot_t reserved_after_pfnRegUserMsg[6];                                  // 76-81
  // The text after the command name. For "say hello there" this is "hello there", while
  // pfnCmd_Argc gives 3 and pfnCmd_Argv(1) gives "hello", since those two count the command
  // itself.
  const char* (*pfnCmd_Args)();                                                   // 82
  const char* (*pfnCmd_Argv)(int i);                                              // 83
  int (*pfnCmd_Argc)();                                                           // 84
  engine_slot_t reserved_after_pfnCmd_Argc[7];                                    // 85-91
  // Passing the client as his own view gives him his normal view back, as GiveViewsBack does.
  void (*pfnSetView)(const edict_t* client, const edict_t* view);                 // 92
  engine_slot_t reserved_after_pfnSetView[6];                                     // 93-98
  void (*pfnGetGameDir)(char* folder);                                            // 99
  engine_slot_t reserved_after_pfnGetGameDir[3];                                  // 100-102
  // Gives null when the server has no free player slot.
  edict_t* (*pfnCreateFakeClient)(const char* name);                              // 103
  engine_slot_t reserved_after_pfnCreateFakeClient[2];                            // 104-105
  char* (*pfnGetInfoKeyBuffer)(edict_t* e);                                       // 106
  // Looks the key up in a buffer such as pfnGetInfoKeyBuffer returns; a key that is not there
  // gives an empty string, which JudgeAccess treats as no password.
  char* (*pfnInfoKeyValue)(char* infobuffer, const char* key);                    // 107
  engine_slot_t reserved_after_pfnInfoKeyValue[8];                                // 108-115
  // Gives null for a variable that is not registered.
  cvar_t* (*pfnCVarGetPointer)(const char* name);                                 // 116
  engine_slot_t reserved_after_pfnCVarGetPointer[27];                             // 117-143
};

// Slots are counted in pointers, so one index checks both targets: slot 92 must lie at byte 368
// with 4-byte pointers and at 736 with 8-byte ones.
#define KAZ_ENGINE_SLOT(field, index) \
  static_assert(offsetof(enginefuncs_t, field) == (index) * sizeof(void*), "engine slot " #field)
KAZ_ENGINE_SLOT(pfnPrecacheModel, 0);
KAZ_ENGINE_SLOT(pfnSetModel, 2);
KAZ_ENGINE_SLOT(pfnCreateNamedEntity, 23);
KAZ_ENGINE_SLOT(pfnSetOrigin, 28);
KAZ_ENGINE_SLOT(pfnMessageBegin, 46);
KAZ_ENGINE_SLOT(pfnMessageEnd, 47);
KAZ_ENGINE_SLOT(pfnWriteByte, 48);
KAZ_ENGINE_SLOT(pfnWriteShort, 50);
KAZ_ENGINE_SLOT(pfnWriteString, 54);
KAZ_ENGINE_SLOT(pfnCVarRegister, 56);
KAZ_ENGINE_SLOT(pfnCVarGetString, 58);
KAZ_ENGINE_SLOT(pfnAllocString, 67);
KAZ_ENGINE_SLOT(pfnEntOffsetOfPEntity, 70);
KAZ_ENGINE_SLOT(pfnIndexOfEdict, 71);
KAZ_ENGINE_SLOT(pfnPEntityOfEntIndex, 72);
KAZ_ENGINE_SLOT(pfnRegUserMsg, 75);
KAZ_ENGINE_SLOT(pfnCmd_Args, 82);
KAZ_ENGINE_SLOT(pfnCmd_Argv, 83);
KAZ_ENGINE_SLOT(pfnCmd_Argc, 84);
KAZ_ENGINE_SLOT(pfnSetView, 92);
KAZ_ENGINE_SLOT(pfnGetGameDir, 99);
KAZ_ENGINE_SLOT(pfnCreateFakeClient, 103);
KAZ_ENGINE_SLOT(pfnGetInfoKeyBuffer, 106);
KAZ_ENGINE_SLOT(pfnInfoKeyValue, 107);
KAZ_ENGINE_SLOT(pfnCVarGetPointer, 116);
#undef KAZ_ENGINE_SLOT
// The reserved tail is part of the check: 117 + 27 = 144 slots, 576 or 1152 bytes.
static_assert(sizeof(enginefuncs_t) == kEngineTableSize * sizeof(void*), "engine table size");

// Game function table (interface version 140) ---------------------------------

using game_slot_t = void (*)();

// The opposite direction to enginefuncs_t: the engine calls these, and again finds them by
// position alone. A reserved slot is named by splitting its array, with the counts kept.
struct DLL_FUNCTIONS {
  void (*pfnGameInit)();                    // 0
  int (*pfnSpawn)(edict_t* e);              // 1
  game_slot_t reserved_after_pfnSpawn[13];  // 2-14
  // Returning 0 refuses the client, with the reason written to reject. The 128 only documents the
  // buffer's size, as an array parameter is a plain pointer to the compiler.
  qboolean (*pfnClientConnect)(edict_t* e, const char* name, const char* address,
                               char reject[128]);                           // 15
  void (*pfnClientDisconnect)(edict_t* e);                                  // 16
  game_slot_t reserved_after_pfnClientDisconnect[1];                        // 17
  void (*pfnClientPutInServer)(edict_t* e);                                 // 18
  void (*pfnClientCommand)(edict_t* e);                                     // 19
  // Can arrive before pfnClientPutInServer, so OnClientUserInfoChanged checks that the slot is
  // connected before it judges anything.
  void (*pfnClientUserInfoChanged)(edict_t* e, char* infobuffer);           // 20
  // The list is the start of the level's edict array, which OnServerActivate keeps in
  // g_edictArray.
  void (*pfnServerActivate)(edict_t* list, int edictCount, int clientMax);  // 21
  void (*pfnServerDeactivate)();                                            // 22
  void (*pfnPlayerPreThink)(edict_t* e);                                    // 23
  void (*pfnPlayerPostThink)(edict_t* e);                                   // 24
  void (*pfnStartFrame)();                                                  // 25
  game_slot_t reserved_after_pfnStartFrame[11];                             // 26-36
  // The engine names the view entity it builds a client's packet from.
  void (*pfnSetupVisibility)(edict_t* view, edict_t* client, unsigned char** pvs,
                             unsigned char** pas);   // 37
  game_slot_t reserved_after_pfnSetupVisibility[1];  // 38
  // Called for an entity that may go into the packet of the client `host`; returning 0 leaves the
  // entity out of that packet.
  int (*pfnAddToFullPack)(entity_state_t* state, int e, edict_t* ent, edict_t* host, int hostflags,
                          int player, unsigned char* set);                              // 39
  game_slot_t reserved_after_pfnAddToFullPack[3];                                       // 40-42
  // The command is const here, so a hook reads the player's buttons from it but does not change
  // them.
  void (*pfnCmdStart)(const edict_t* player, const usercmd_t* cmd, unsigned int seed);  // 43
  void (*pfnCmdEnd)(const edict_t* player);                                             // 44
  game_slot_t reserved_after_pfnCmdEnd[5];                                              // 45-49
};

// The last reserved stretch starts at slot 45 and has 5 entries, which makes 50.
constexpr int kGameTableSize = 50;

#define KAZ_GAME_SLOT(field, index) \
  static_assert(offsetof(DLL_FUNCTIONS, field) == (index) * sizeof(void*), "game slot " #field)
KAZ_GAME_SLOT(pfnGameInit, 0);
KAZ_GAME_SLOT(pfnSpawn, 1);
KAZ_GAME_SLOT(pfnClientConnect, 15);
KAZ_GAME_SLOT(pfnClientDisconnect, 16);
KAZ_GAME_SLOT(pfnClientPutInServer, 18);
KAZ_GAME_SLOT(pfnClientCommand, 19);
KAZ_GAME_SLOT(pfnClientUserInfoChanged, 20);
KAZ_GAME_SLOT(pfnServerActivate, 21);
KAZ_GAME_SLOT(pfnServerDeactivate, 22);
KAZ_GAME_SLOT(pfnPlayerPreThink, 23);
KAZ_GAME_SLOT(pfnPlayerPostThink, 24);
KAZ_GAME_SLOT(pfnStartFrame, 25);
KAZ_GAME_SLOT(pfnSetupVisibility, 37);
KAZ_GAME_SLOT(pfnAddToFullPack, 39);
KAZ_GAME_SLOT(pfnCmdStart, 43);
KAZ_GAME_SLOT(pfnCmdEnd, 44);
#undef KAZ_GAME_SLOT
static_assert(sizeof(DLL_FUNCTIONS) == kGameTableSize * sizeof(void*), "game table size");
// States the size in plain bytes as well, 50 * 4 = 200 and 50 * 8 = 400, so the check does not
// rest on the constant alone.
static_assert(sizeof(DLL_FUNCTIONS) == KAZ_BY_TARGET(200, 400), "game table bytes");

struct NEW_DLL_FUNCTIONS;  // never filled by us

// The engine's hand-over entry point into a game or plugin library.
using GiveFnptrsToDllFn = void(KAZ_ENGINE_CALL*)(enginefuncs_t* engine, globalvars_t* globals);
