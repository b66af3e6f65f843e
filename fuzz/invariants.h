// What must hold after every server event, whatever the events were: the
// plugin's slot table agrees with the engine, every anchor it holds is a live
// entity of its own, views point only at those, nothing leaks and the engine
// rejected nothing.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/server.h"

struct PlayerSlot;

namespace fuzz {

struct Violation {
  std::string invariant;  // the rule, as a sentence
  std::string detail;     // what broke it, with the slot table and entities involved
};

class InvariantChecker {
 public:
  // With `readSlots` the plugin's own table is read through its g_playerSlots
  // symbol (the inspectable build); without, only what the engine shows is
  // checked, as for the shipped library. Errors holding one of the
  // `toleratedErrors` fragments do not count.
  InvariantChecker(sim::Server& server, bool readSlots,
                   std::vector<std::string> toleratedErrors = {});
  ~InvariantChecker();
  InvariantChecker(const InvariantChecker&) = delete;
  InvariantChecker& operator=(const InvariantChecker&) = delete;

  // The plugin gives a leaver his own view, whoever held it: during the
  // leave of player `index` (-1: everyone, as at a level's end; 0: nobody).
  void exemptViewsOf(int index) { exempt_ = index; }

  // `physicsRan`: a frame or a level end has run since the last check, so
  // every entity the plugin flagged must be gone. `packetsBuilt`: the last
  // thing that happened was a frame, so its packets show the current state.
  std::optional<Violation> check(bool physicsRan, bool packetsBuilt = false);

  // The slot table and the plugin's entities, one line each.
  std::vector<std::string> describeState() const;

 private:
  const PlayerSlot* slotTable() const;
  bool pluginAttached() const;
  int entityIndex(const edict_t* e) const;  // -1 outside the edict table
  std::string nameOf(const edict_t* e) const;

  std::optional<Violation> checkErrors();
  std::optional<Violation> checkEntities(bool physicsRan);
  std::optional<Violation> checkSlots(const PlayerSlot* slots);
  std::optional<Violation> checkViews(const PlayerSlot* slots, bool afterFrame);
  std::optional<Violation> checkPackets(const PlayerSlot* slots);
  std::optional<Violation> checkAnchorHandle(const edict_t* anchor, int slot, const char* field);
  Violation fail(const std::string& invariant, const std::string& detail) const;

  // The game's own views, watched as they happen: who set each client's view,
  // every HUD line at the think that sent it, every packet's left-out players.
  void onView(const sim::Client& c, const edict_t* view, sim::ViewSetter by);
  void afterThinks();
  void afterFrame(bool packetsBuilt);
  std::optional<Violation> checkMargin();
  bool isAnchor(const edict_t* e) const;
  bool seesThroughView(const edict_t* player) const;
  void note(const std::string& invariant, const std::string& detail);

  sim::Server& server_;
  bool readSlots_;
  std::vector<std::string> tolerated_;
  std::size_t errorsSeen_ = 0;
  // Serial numbers of the anchors held in slots, to tell a reused edict.
  std::map<const edict_t*, int> serials_;

  struct ClientViews {
    // The camera (the game's or another plugin's) that set his view last.
    const edict_t* camera = nullptr;
    // Another plugin set his view and no packet was built since: the plugin
    // cannot know it yet.
    bool unseen = false;
    std::size_t messagesSeen = 0;
  };
  std::vector<ClientViews> views_;
  int viewsLevel_ = -1;
  int exempt_ = 0;
  std::optional<Violation> seen_;  // the first rule broken within a frame
  // Live anchors as last seen, by edict and serial number.
  std::map<const edict_t*, int> anchorsSeen_;
};

}  // namespace fuzz
