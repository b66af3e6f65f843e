// The one table the C callbacks use to find their server: the engine and
// host interfaces carry no user pointer.
#pragma once

namespace sim {

class Engine;
class Game;
class MetamodHost;

struct Context {
  Engine* engine = nullptr;
  Game* game = nullptr;
  MetamodHost* host = nullptr;
};

Context& Current();

}  // namespace sim
