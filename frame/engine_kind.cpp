/*
 * Tells the two engine families apart by whether one console variable is present.
 */
#include "frame/engine_kind.h"

#include "frame/host.h"

EngineKind g_engineKind = kEngineHlds;

void LearnEngineKind() {
  g_engineKind = g_engfuncs.pfnCVarGetPointer("host_ver") != nullptr ? kEngineXash3d : kEngineHlds;
}
