// Which game library the server runs, known by its game folder: a few rules
// of what the plugin shows depend on the game, not on the engine.
#pragma once

enum GameFolder {
  kGameOther,
  // Counter-Strike and Condition Zero: the same player models and menus.
  kGameCstrike,
};

extern GameFolder g_gameFolder;

// Read once at attach: a server process runs one game folder all its life.
void LearnGameFolder();
