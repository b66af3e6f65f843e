// The control block a probe plugin exports, so the simulator's tests can
// script what its hooks report and read what they saw.
#pragma once

#include "sdk/metamod.h"

struct ProbeScript {
  int mres;   // written into mres; 0 leaves it unset
  int value;  // returned by int hooks
};

// packetAnswer's values.
enum ProbePacketAnswer : unsigned char {
  kProbeFollowScript = 0,
  kProbeLeaveOut = 1,
  kProbeSend = 2,
};
constexpr int kProbePacketEntities = 2048;

struct ProbeSeen {
  int calls;
  int status;
  int prevMres;
  int hasOrig;
  int orig;
  int hasOverride;
  int override_;
};

struct ProbeControl {
  ProbeScript pre[kGameTableSize];
  ProbeScript post[kGameTableSize];
  ProbeSeen seenPre[kGameTableSize];
  ProbeSeen seenPost[kGameTableSize];
  // What the host handed over.
  enginefuncs_t* engine;
  globalvars_t* globals;
  meta_globals_t* meta;
  mutil_funcs_t* util;
  plugin_info_t* info;
  cvar_t* ownCvar;
  const char* hostInterface;
  int attachNow;
  int detachCalls;
  int detachNow;
  int detachReason;
  // The client command as the last pre ClientCommand hook saw it.
  int commandArgc;
  char commandArgv[4][64];
  char commandArgs[128];
  // Every button seen in a movement command since the test last cleared it.
  int buttonsSeen;
  // The post AddToFullPack answer for one entity index, over the script: a
  // plugin that leaves some entities out of every packet, or sends some the
  // game left out.
  unsigned char packetAnswer[kProbePacketEntities];
};

using ProbeControlFn = ProbeControl* (*)();
