/*
 * Fills a simulated server to a chosen size once, then plays frames on it by hand. The constructor
 * loads the plugin, starts the level, adds map entities and players, runs a first frame and sets
 * up the watches; it throws when a load, a view change or a recorded error spoils this. run()
 * replays commands, thinks, physics and packets on that same server, so state carries over from
 * frame to frame.
 */
#include "bench/frame_rig.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

void Load(sim::Server& s, const char* path) {
  const sim::LoadResult r = s.loadPlugin(path);
  if (!r.ok || r.deferred) throw std::runtime_error("cannot load " + std::string(path));
}

}  // namespace

FrameRig::FrameRig(FrameLoad load, FrameShape shape) : shape_(shape) {
  sim::Options options;
  options.maxClients = shape.clients;
  // The plugin leaves a tenth of the edicts to the game: room for that beyond the level.
  options.maxEntities = (shape.entities + 64) * 10 / 9 + 1;
  server_ = std::make_unique<sim::Server>(options);
  sim::Server& s = *server_;
  if (load == FrameLoad::Plugin) Load(s, KAZ_PLUGIN_PATH);
  if (load == FrameLoad::Floor) Load(s, KAZ_FLOOR_PLUGIN);
  s.startLevel("crossfire");

  // The map's share of the entities: with the players and, when the plugin
  // runs, their anchors, `entities` in all and `sentPerCent` of them sent.
  const int ownEntities = 2 * shape.clients;
  // With the default shape, 2 * 32 = 64 entities are the players' own, 1000 - 64 = 936 come from
  // here, and 1000 * 10 / 100 - 64 = 36 of those get a model. If the sent share is smaller than
  // the own entities, mapSent is negative and no map entity gets one.
  const int mapEntities = shape.entities - ownEntities;
  const int mapSent = shape.entities * shape.sentPerCent / 100 - ownEntities;
  for (int i = 0; i < mapEntities; ++i) {
    const int column = i % 64;
    const int row = i / 64;
    const float x = static_cast<float>(column) * 32.0f;
    const float y = static_cast<float>(row) * 32.0f;
    // Without a model the game stand-in answers "not sent", as a real game
    // does for an entity outside the client's view.
    s.spawnEntity("info_target", i < mapSent ? "models/w_crate.mdl" : "", {x, y, 0});
  }
  for (int i = 1; i <= shape.clients; ++i) {
    clients_.push_back(&s.join("player" + std::to_string(i)));
  }
  // Has to come before the watches: "kaz" changes nothing for a target that has no anchor yet.
  s.runFrame();
  if (load == FrameLoad::Plugin) {
    for (int w = 0; w < shape.watchers; ++w) {
      // Targets follow the watchers in clients_: with 8 watchers, entry 0 watches entry 8 and
      // entry 7 watches entry 15. The index is unchecked, so clients must be at least 2 *
      // watchers.
      const int targetIndex = shape.watchers + w;
      sim::Client& target = *clients_[static_cast<std::size_t>(targetIndex)];
      s.command(*clients_[static_cast<std::size_t>(w)], "kaz #" + std::to_string(target.index()));
      if (s.viewEntityOf(*clients_[static_cast<std::size_t>(w)]) != s.anchorOf(target)) {
        throw std::runtime_error("a watcher's view did not move");
      }
    }
  }
  pvs_.fill(0xff);
  if (!s.errors().empty()) throw std::runtime_error("set-up: " + s.errors().front().text);
}

FrameRig::~FrameRig() = default;

int FrameRig::run() {
  sim::Engine& engine = server_->engine();
  sim::MetamodHost& host = server_->host();
  ++frames_;
  engine.advanceTime();
  const float dt = engine.globals().frametime;
  for (sim::Client* c : clients_) {
    edict_t* e = c->edict();
    usercmd_t cmd{};
    cmd.buttons = static_cast<unsigned short>(c->buttons());
    const unsigned int seed = frames_ * 2654435761u + static_cast<unsigned int>(c->index());
    host.dispatch(&DLL_FUNCTIONS::pfnCmdStart, e, &cmd, seed);
    host.dispatch(&DLL_FUNCTIONS::pfnPlayerPreThink, e);
    for (int k = 0; k < 3; ++k) e->v.origin[k] += e->v.velocity[k] * dt;
    host.dispatch(&DLL_FUNCTIONS::pfnPlayerPostThink, e);
    host.dispatch(&DLL_FUNCTIONS::pfnCmdEnd, e);
  }
  host.dispatch(&DLL_FUNCTIONS::pfnStartFrame);
  engine.runPhysics();

  const int count = engine.edictCount();
  const int maxClients = engine.maxClients();
  int sent = 0;
  considered_ = 0;
  for (sim::Client* c : clients_) {
    for (int e = 1; e < count; ++e) {
      edict_t* ent = engine.edictAt(e);
      if (ent->free) continue;
      // Counted during the first client's packet alone, which keeps the figure per packet, while
      // `sent` adds up over all packets.
      if (c == clients_.front()) ++considered_;
      std::memset(&state_, 0, sizeof state_);
      sent += host.dispatch(&DLL_FUNCTIONS::pfnAddToFullPack, &state_, e, ent, c->edict(), 0,
                            e <= maxClients ? 1 : 0, pvs_.data());
    }
  }
  return sent;
}

}  // namespace bench
