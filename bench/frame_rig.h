// A whole server frame at full size: every client's movement command and
// thinks, then every client's packet over every entity, dispatched through
// the host in the engine's order but without the simulation's story keeping,
// so that the figure is the game's and the plugins' work.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "sim/server.h"

namespace bench {

enum class FrameLoad { GameOnly, Floor, Plugin };

struct FrameShape {
  int clients = 32;
  int entities = 1000;  // considered for each packet: players, anchors, map entities
  int sentPerCent = 10;
  int watchers = 8;
};

class FrameRig {
 public:
  FrameRig(FrameLoad load, FrameShape shape = {});
  ~FrameRig();
  FrameRig(const FrameRig&) = delete;
  FrameRig& operator=(const FrameRig&) = delete;

  // One frame; the number of entities sent, over all packets.
  int run();
  // Entities each packet considered, in the last frame.
  int considered() const { return considered_; }
  sim::Server& server() { return *server_; }

 private:
  FrameShape shape_;
  std::unique_ptr<sim::Server> server_;
  std::vector<sim::Client*> clients_;
  entity_state_t state_{};
  std::array<unsigned char, 1024> pvs_{};
  unsigned int frames_ = 0;
  int considered_ = 0;
};

}  // namespace bench
