// Which engine runs the server. Both engine families load the same library,
// and the few rules of the plugin that follow the engine's own limits (how
// many entities a client's packet holds) need to know which one it is.
#pragma once

enum EngineKind {
  // HLDS and ReHLDS, and any engine not recognised as another: the plugin
  // then keeps to the classic engine's limits.
  kEngineHlds,
  kEngineXash3d,
};

extern EngineKind g_engineKind;

// Read once at attach: Xash3D registers a console variable that the classic
// engine has never had ("host_ver", its build's description).
void LearnEngineKind();
