// Faults found while building the fuzzer's invariants, kept as tests.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/server_test.h"

namespace {

using BeyondTheTable = ServerTest;

// An engine built for more than 32 players: those beyond the plugin's table
// have no slot, but the anchors are still the plugin's, and no client may
// receive them except the one he views through.
TEST_P(BeyondTheTable, PlayersAbove32ReceiveNoAnchor) {
  sim::Server& s = start(sim::Options{.maxClients = 40, .clientLimit = 40});
  for (int i = 1; i <= 34; ++i) s.join("p" + std::to_string(i));
  s.runFrame();
  for (int index : {32, 33, 34}) {
    int anchors = 0;
    for (const sim::PacketEntry& p : s.engine().client(index).lastPacket()) {
      anchors += s.engine().isPluginEntity(p.number) ? 1 : 0;
    }
    EXPECT_EQ(anchors, 0) << "client " << index << " receives the anchors";
  }
}

KAZ_SERVER_TEST_BOTH_ENGINES(BeyondTheTable);

}  // namespace
