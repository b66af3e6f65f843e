/*
 * Judges a simulated server and the plugin loaded in it against a list of rules and returns the
 * first broken one as a Violation carrying a dump of the state. Callbacks registered by the
 * constructor watch view changes and frames as they happen and park the first breach in seen_;
 * check() hands that breach out before it inspects the state at rest. check() goes from errors and
 * the edict margin to entities, slots, views and packets, so the later parts can follow slot
 * handles that the slot pass has vetted. views_ carries what is remembered per client between
 * callbacks, while serials_, anchorsSeen_ and errorsSeen_ carry what earlier calls saw.
 */
#include "fuzz/invariants.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "players/slots.h"

namespace fuzz {

namespace {

using sim::Format;

// The plugin's table has 33 slots whatever maxClients says.
constexpr int kTableSlots = kSlotCount;

}  // namespace

// The callbacks capture this, so the checker must stay at its address while it is registered, and
// the server must outlive it because the destructor calls into it.
InvariantChecker::InvariantChecker(sim::Server& server, bool readSlots,
                                   std::vector<std::string> toleratedErrors)
    : server_(server), readSlots_(readSlots), tolerated_(std::move(toleratedErrors)) {
  // Indexed by client index, so entry 0 stays unused: 32 clients give 33 entries. The size is
  // fixed here, which is why onView() tests the index against it.
  views_.resize(static_cast<std::size_t>(server_.engine().maxClients()) + 1);
  server_.engine().observeViews([this](const sim::Client& c, const edict_t* view,
                                       sim::ViewSetter by) { onView(c, view, by); });
  server_.observeFrames(
      {[this] { afterThinks(); }, [this](bool packetsBuilt) { afterFrame(packetsBuilt); }});
}

// Both observers are taken off again; otherwise the server would call into a destroyed checker at
// its next view change or frame.
InvariantChecker::~InvariantChecker() {
  server_.engine().observeViews(nullptr);
  server_.observeFrames({});
}

// Accepts any pointer, since entityIndex() never dereferences it; the world (index 0) and pointers
// outside the table (-1) are no anchors. It doesn't look at free or FL_KILLME, so a caller that
// needs a live anchor tests those itself.
bool InvariantChecker::isAnchor(const edict_t* e) const {
  const int index = entityIndex(e);
  return index > 0 && server_.engine().isPluginEntity(index);
}

// What the README promises the client draws: through his view entity only
// while he plays, or lies dead on a game that shows the dead no view of its
// own (Half-Life).
bool InvariantChecker::seesThroughView(const edict_t* player) const {
  const entvars_t& v = player->v;
  if (v.iuser1 != 0 || (v.flags & FL_SPECTATOR) != 0) return false;
  // An observer has been ruled out for every game by now, so only death is left. With deadflag 2
  // and iuser1 0 the result is false for Cstrike and true for the other kinds.
  return v.deadflag == 0 || server_.game().kind() != sim::GameKind::Cstrike;
}

// Keeps the first breach until check() collects it and drops later ones. fail() runs at once, so
// the dump shows the state at the moment of the breach, not the state when check() is called.
void InvariantChecker::note(const std::string& invariant, const std::string& detail) {
  if (!seen_) seen_ = fail(invariant, detail);
}

void InvariantChecker::onView(const sim::Client& c, const edict_t* view, sim::ViewSetter by) {
  if (c.isBot() || c.index() >= static_cast<int>(views_.size())) return;
  // A recorded camera points at an entity of the level it was set in. The first view change on a
  // new level therefore forgets the cameras of all clients, not just of the one at hand.
  if (viewsLevel_ != server_.engine().levelNumber()) {
    for (ClientViews& v : views_) {
      v.camera = nullptr;
      v.unseen = false;
    }
    viewsLevel_ = server_.engine().levelNumber();
  }
  ClientViews& record = views_[static_cast<std::size_t>(c.index())];
  // The game and other plugins may set any view, so their calls are only recorded. Setting the
  // view to the client's own entity releases him, which is stored as a null camera.
  if (by != sim::ViewSetter::Plugin) {
    record.camera = view != c.edict() ? view : nullptr;
    // The game's calls pass the plugin's engine hooks; another plugin's
    // reach it only as the view entity of the client's next packet.
    record.unseen = by == sim::ViewSetter::Other;
    return;
  }
  // An exempt_ of -1 excuses every client, any other value only the client with that index.
  const bool exempt = exempt_ == -1 || exempt_ == c.index();
  // A camera still marked unseen is no breach to override: the plugin has had no packet yet from
  // which to learn of it.
  if (record.camera != nullptr && !record.unseen && !exempt) {
    note("the plugin never sets the view of a player the game or another plugin holds",
         Format("%s's view set to %s while %s held it", c.name().c_str(), nameOf(view).c_str(),
                nameOf(record.camera).c_str()));
  }
  // Only anchors are judged here, so giving a player back his own view is allowed in whatever
  // state he is.
  if (isAnchor(view) && !seesThroughView(c.edict())) {
    note("the plugin shows a watch only to a client who draws through its view entity",
         Format("%s's view set to %s while dead (%d) or an observer (iuser1 %d, flags 0x%x)",
                c.name().c_str(), nameOf(view).c_str(), c.edict()->v.deadflag, c.edict()->v.iuser1,
                static_cast<unsigned>(c.edict()->v.flags)));
  }
  // The plugin's call has replaced whatever view was in force, so no camera holds the client any
  // longer.
  record.camera = nullptr;
}

// HUD lines are sent at a watcher's think: judged with the state the think saw.
void InvariantChecker::afterThinks() {
  // A return at the first breach leaves the marks of the remaining clients where they were;
  // afterFrame() moves them all forward, so their messages are not judged a frame late.
  sim::Engine& engine = server_.engine();
  // Index 0 is no player, so the table's 33 slots serve clients 1 to 32 even when the server
  // allows more.
  const int players = std::min(engine.maxClients(), kTableSlots - 1);
  for (int i = 1; i <= players; ++i) {
    const sim::Client& c = engine.client(i);
    ClientViews& record = views_[static_cast<std::size_t>(i)];
    const std::vector<sim::Message>& messages = c.messages();
    // A list shorter than the mark has been emptied since the last look and is read from its
    // start: with the mark at 12 and 3 messages present, all 3 are new.
    if (record.messagesSeen > messages.size()) record.messagesSeen = 0;
    const std::size_t first = record.messagesSeen;
    // The mark moves before the client may be skipped, so messages sent while he was a bot, out of
    // the game or under an unseen view are not judged later against a different state.
    record.messagesSeen = messages.size();
    if (!c.connected() || !c.inGame() || c.isBot() || record.unseen) continue;
    for (std::size_t m = first; m < messages.size(); ++m) {
      if (messages[m].kind != sim::MessageKind::Hud) continue;
      const edict_t* view = c.view();
      const char* rule = "a HUD line goes only to a watcher who draws through the target's anchor";
      // This test also guards the code below: a view that passes it is a non-null entry of the
      // edict table, so its owner can be read.
      if (!isAnchor(view)) {
        return note(
            rule, Format("%s gets a HUD line viewing %s", c.name().c_str(), nameOf(view).c_str()));
      }
      if (!seesThroughView(c.edict())) {
        return note(rule, Format("%s gets a HUD line while dead (%d) or an observer (iuser1 %d)",
                                 c.name().c_str(), c.edict()->v.deadflag, c.edict()->v.iuser1));
      }
      const edict_t* target = view->v.owner;
      // An anchor without an owner breaks the rule as well; the report then prints -1 for both of
      // the target's fields.
      if (target == nullptr || target->v.deadflag != 0 || target->v.iuser1 != 0 ||
          (target->v.flags & FL_SPECTATOR) != 0) {
        return note("no HUD line is about a target who is dead or an observer",
                    Format("%s gets a HUD line about %s (deadflag %d, iuser1 %d)", c.name().c_str(),
                           nameOf(target).c_str(), target ? target->v.deadflag : -1,
                           target ? target->v.iuser1 : -1));
      }
    }
  }
}

// Moves every message mark to the end of the frame, so whatever was sent after the thinks is never
// judged by afterThinks(). It then compares what each client's packet left out with the view he
// has.
void InvariantChecker::afterFrame(bool packetsBuilt) {
  sim::Engine& engine = server_.engine();
  for (int i = 1; i < static_cast<int>(views_.size()); ++i) {
    ClientViews& record = views_[static_cast<std::size_t>(i)];
    record.messagesSeen = engine.client(i).messages().size();
    // Building packets is where the plugin learns of views set by other plugins, so from here on
    // it is held to respect them.
    if (packetsBuilt) record.unseen = false;
  }
  if (!packetsBuilt || !pluginAttached() || engine.globals().deathmatch == 0.0f) return;
  const int players = std::min(engine.maxClients(), kTableSlots - 1);
  for (int i = 1; i <= players; ++i) {
    const sim::Client& c = engine.client(i);
    if (!c.connected() || !c.inGame() || c.isBot()) continue;
    const edict_t* view = c.view();
    for (const int left : c.lastLeftOut()) {
      // The plugin's own entities may be left out of any packet; the rule is about everything
      // else.
      if (engine.isPluginEntity(left)) continue;
      const edict_t* e = engine.edictAt(left);
      // The one excused omission is the owner of the anchor viewed through. For a client viewing
      // through the anchor of player 5, leaving out entity 5 is fine and leaving out entity 7 is a
      // breach.
      if (left <= engine.maxClients() && isAnchor(view) && view->v.owner == e) continue;
      return note(
          "a player is left out of a watcher's packets only while the watcher views "
          "through his anchor",
          Format("%s's packet leaves out %s; his view entity is %s", c.name().c_str(),
                 nameOf(e).c_str(), nameOf(view).c_str()));
    }
  }
}

// The anchors never take the last tenth of the edicts: each one made leaves
// at least that many for the game.
std::optional<Violation> InvariantChecker::checkMargin() {
  // Collects the plugin's live entities and compares them with those of the previous call. The
  // margin is judged only when one of them is new, because the game itself may use up the edicts
  // afterwards without any breach by the plugin.
  sim::Engine& engine = server_.engine();
  std::map<const edict_t*, int> live;
  bool made = false;
  for (int i = engine.maxClients() + 1; i < engine.edictCount(); ++i) {
    const edict_t* e = engine.edictAt(i);
    if (e->free || !engine.isPluginEntity(i)) continue;
    live[e] = e->serialnumber;
    const auto known = anchorsSeen_.find(e);
    // The serial number is compared as well as the address, so an edict that was freed and taken
    // again for another anchor between two calls counts as newly made.
    made |= known == anchorsSeen_.end() || known->second != e->serialnumber;
  }
  // Stored before the early return, so that an anchor counts as new in one call only, even if no
  // level is running then.
  anchorsSeen_ = std::move(live);
  if (!made || !server_.levelRunning()) return std::nullopt;
  // Starts from the edicts never handed out yet; the loop adds those below edictCount that are
  // free or have no containing entity. With 900 entities at most, 850 counted and 30 of them free,
  // 50 + 30 = 80 are available, less than the margin of 90, so this fails.
  int available = engine.maxEntities() - engine.edictCount();
  for (int i = engine.maxClients() + 1; i < engine.edictCount(); ++i) {
    const edict_t* e = engine.edictAt(i);
    available += e->free || e->v.pContainingEntity == nullptr ? 1 : 0;
  }
  const int margin = engine.maxEntities() / 10;
  if (available >= margin) return std::nullopt;
  return fail(
      "an anchor is never made when it would leave less than a tenth of the edicts free",
      Format("%d edicts free of %d after an anchor was made", available, engine.maxEntities()));
}

// Looks the table up afresh on each call, since the address belongs to a library that may be
// unloaded or loaded again. The cast relies on the plugin being built with the same PlayerSlot
// layout as this code. Null means that no loaded plugin exports the symbol.
const PlayerSlot* InvariantChecker::slotTable() const {
  sim::MetamodHost& host = server_.host();
  for (int i = 0; i < host.pluginCount(); ++i) {
    if (void* table = host.plugin(i).symbol("g_playerSlots")) {
      return static_cast<const PlayerSlot*>(table);
    }
  }
  return nullptr;
}

bool InvariantChecker::pluginAttached() const {
  sim::MetamodHost& host = server_.host();
  for (int i = 0; i < host.pluginCount(); ++i) {
    if (host.plugin(i).attached()) return true;
  }
  return false;
}

// Turns a pointer into an index without ever dereferencing it, so stale or wild pointers can be
// passed in. It returns -1 for null, for an address outside the table and for one inside an entry.
// The bound is maxEntities(), not edictCount(), so a valid index may still name an edict not in
// use yet.
int InvariantChecker::entityIndex(const edict_t* e) const {
  sim::Engine& engine = server_.engine();
  const auto p = reinterpret_cast<std::uintptr_t>(e);
  const auto first = reinterpret_cast<std::uintptr_t>(engine.edicts());
  if (e == nullptr || p < first) return -1;
  // Subtracting integers keeps this defined for pointers that do not belong to the table. An
  // offset of three whole edicts gives index 3; a few bytes more leave a remainder and give -1.
  const std::uintptr_t offset = p - first;
  if (offset % sizeof(edict_t) != 0) return -1;
  const std::uintptr_t index = offset / sizeof(edict_t);
  if (index >= static_cast<std::uintptr_t>(engine.maxEntities())) return -1;
  return static_cast<int>(index);
}

// Only pointers that resolve to an entry of the table reach describe(); any other is printed as a
// bare address.
std::string InvariantChecker::nameOf(const edict_t* e) const {
  if (e == nullptr) return "nothing";
  const int index = entityIndex(e);
  if (index < 0) return Format("%p, no entity of the edict table", static_cast<const void*>(e));
  return Format("entity %d (%s)", index, server_.describe(e).c_str());
}

// Only builds the Violation: the caller must return it, or store it as note() does, for it to have
// any effect.
Violation InvariantChecker::fail(const std::string& invariant, const std::string& detail) const {
  std::string text = detail;
  for (const std::string& line : describeState()) text += "\n  " + line;
  return {invariant, text};
}

std::vector<std::string> InvariantChecker::describeState() const {
  std::vector<std::string> lines;
  sim::Engine& engine = server_.engine();
  lines.push_back(Format("maxClients %d, level %s, plugin %s", engine.maxClients(),
                         server_.levelRunning() ? "running" : "not running",
                         pluginAttached() ? "attached" : "not attached"));
  // With slot reading switched off, or without a table, the dump simply lacks the slot lines; a
  // missing table is reported by check(), not here.
  if (const PlayerSlot* slots = readSlots_ ? slotTable() : nullptr) {
    for (int i = 0; i < kTableSlots; ++i) {
      const PlayerSlot& s = slots[i];
      if (!s.connected && !s.authorised && !s.anchor && !s.viewAnchor && !s.viewTarget) continue;
      lines.push_back(
          Format("slot %d: connected %d, authorised %d, anchor %s, view anchor %s, "
                 "target %s, cycle %d",
                 i, s.connected, s.authorised, nameOf(s.anchor).c_str(),
                 nameOf(s.viewAnchor).c_str(), nameOf(s.viewTarget).c_str(), s.cycleIndex));
    }
  }
  for (int i = 1; i <= engine.maxClients(); ++i) {
    const sim::Client& c = engine.client(i);
    if (!c.connected()) continue;
    lines.push_back(Format("client %d: %s%s%s, view %s", i, c.name().c_str(),
                           c.isBot() ? " (bot)" : "", c.inGame() ? "" : " (not in game)",
                           nameOf(c.view()).c_str()));
  }
  // Entities flagged FL_KILLME are listed too, with their flags, so the dump shows anchors that
  // are only waiting for removal.
  for (int i = engine.maxClients() + 1; i < engine.edictCount(); ++i) {
    const edict_t* e = engine.edictAt(i);
    if (e->free || !engine.isPluginEntity(i)) continue;
    lines.push_back(Format("plugin entity %d: owner %s, flags 0x%x, serial %d", i,
                           nameOf(e->v.owner).c_str(), static_cast<unsigned>(e->v.flags),
                           e->serialnumber));
  }
  return lines;
}

// physicsRan tells that flagged entities have had their chance to be freed, packetsBuilt that the
// clients' last packets belong to the present state. Passing true for either without that having
// happened would report states that are merely in transition.
std::optional<Violation> InvariantChecker::check(bool physicsRan, bool packetsBuilt) {
  if (seen_) {
    std::optional<Violation> v = std::move(seen_);
    // A moved-from optional still counts as holding a value, so without the reset the next call
    // would report an emptied violation.
    seen_.reset();
    return v;
  }
  if (auto v = checkErrors()) return v;
  if (auto v = checkMargin()) return v;
  if (auto v = checkEntities(physicsRan)) return v;
  const PlayerSlot* slots = nullptr;
  // With no plugin loaded there is no table to ask for; slots stays null and the checks below go
  // by the entities alone.
  if (readSlots_ && server_.host().pluginCount() > 0) {
    slots = slotTable();
    if (slots == nullptr) {
      return fail("the plugin's slot table can be inspected",
                  "no loaded plugin exports g_playerSlots: load the inspectable build");
    }
    if (auto v = checkSlots(slots)) return v;
  }
  // Without a table nothing vouches for the remembered serials. Kept across an unload, they would
  // make a reused edict in the next load's slots look like a stale anchor.
  if (!slots) serials_.clear();
  if (auto v = checkViews(slots, packetsBuilt)) return v;
  if (packetsBuilt) return checkPackets(slots);
  return std::nullopt;
}

// errorsSeen_ persists between calls, so each error is judged once. A tolerated entry matches
// anywhere in the error's text.
std::optional<Violation> InvariantChecker::checkErrors() {
  const std::vector<sim::Error>& errors = server_.errors();
  for (; errorsSeen_ < errors.size(); ++errorsSeen_) {
    const sim::Error& e = errors[errorsSeen_];
    const bool tolerated = std::any_of(tolerated_.begin(), tolerated_.end(), [&](const auto& t) {
      return e.text.find(t) != std::string::npos;
    });
    if (tolerated) continue;
    // The return skips the loop's own increment; without this step the next call would report the
    // same error again.
    ++errorsSeen_;
    return fail("nothing the engine would reject ever happens",
                (e.fatal ? "fatal error: " : "error: ") + e.text);
  }
  return std::nullopt;
}

// Judges the anchors from the engine's side and needs no slot table, so these rules hold for any
// build of the plugin.
std::optional<Violation> InvariantChecker::checkEntities(bool physicsRan) {
  sim::Engine& engine = server_.engine();
  const int players = std::min(engine.maxClients(), kTableSlots - 1);
  const bool attached = pluginAttached();
  int connected = 0;
  for (int i = 1; i <= players; ++i) connected += engine.client(i).connected() ? 1 : 0;

  std::set<const edict_t*> owners;
  int live = 0;
  for (int i = engine.maxClients() + 1; i < engine.edictCount(); ++i) {
    const edict_t* e = engine.edictAt(i);
    if (e->free || !engine.isPluginEntity(i)) continue;
    // A flagged anchor is on its way out: it is legal until the physics pass and does not count as
    // live. A player may thus have one flagged anchor and one fresh one at the same time.
    if ((e->v.flags & FL_KILLME) != 0) {
      if (physicsRan) {
        return fail("every flagged anchor gets freed",
                    Format("entity %d is still flagged after the physics pass", i));
      }
      continue;
    }
    ++live;
    if (!attached) {
      return fail("anchors do not outlive the plugin",
                  Format("entity %d is live while no plugin is attached", i));
    }
    // A null or wild owner becomes -1 here and is refused by the range test before it can reach
    // engine.client().
    const int owner = entityIndex(e->v.owner);
    if (owner < 1 || owner > players || !engine.client(owner).connected()) {
      return fail("every live anchor belongs to a connected player",
                  Format("entity %d is owned by %s", i, nameOf(e->v.owner).c_str()));
    }
    if (!owners.insert(e->v.owner).second) {
      return fail("a player has at most one live anchor",
                  Format("entity %d is a second anchor of %s", i, nameOf(e->v.owner).c_str()));
    }
  }
  if (live > connected) {
    return fail("live anchors never exceed the connected players",
                Format("%d live anchors for %d connected players", live, connected));
  }
  return std::nullopt;
}

// Vets one handle from the slot table. The index is tested before anything is read through the
// pointer, and null, which maps to -1, fails that test, so callers pass only fields they know to
// be set.
std::optional<Violation> InvariantChecker::checkAnchorHandle(const edict_t* anchor, int slot,
                                                             const char* field) {
  sim::Engine& engine = server_.engine();
  const int index = entityIndex(anchor);
  const char* rule = "every anchor in a slot is a live entity of the plugin's own";
  if (index <= engine.maxClients() || index >= engine.edictCount()) {
    return fail(rule, Format("slot %d's %s is %s", slot, field, nameOf(anchor).c_str()));
  }
  if (anchor->free) {
    return fail(rule, Format("slot %d's %s, entity %d, is free", slot, field, index));
  }
  if (!engine.isPluginEntity(index)) {
    return fail(rule, Format("slot %d's %s, entity %d, is not the plugin's", slot, field, index));
  }
  if ((anchor->v.flags & FL_KILLME) != 0) {
    return fail(rule,
                Format("slot %d's %s, entity %d, is flagged for removal", slot, field, index));
  }
  return std::nullopt;
}

// Follows the table to the entities first and then the entities back to the table, so both a
// handle without an anchor and an anchor without a handle are found. held collects the anchors met
// on the way.
std::optional<Violation> InvariantChecker::checkSlots(const PlayerSlot* slots) {
  sim::Engine& engine = server_.engine();
  const int players = std::min(engine.maxClients(), kTableSlots - 1);
  std::map<const edict_t*, int> held;
  for (int i = 0; i < kTableSlots; ++i) {
    const PlayerSlot& s = slots[i];
    if (s.authorised != 0 && s.connected == 0) {
      return fail("authorised only in a connected slot", Format("slot %d", i));
    }
    if (s.connected == 0 && s.anchor != nullptr) {
      return fail("a slot that is not connected has no anchor", Format("slot %d", i));
    }
    // With 10 clients, slots 1 to 10 belong to players, while slot 0 and slots 11 to 32 must hold
    // no pointers at all.
    const bool playerSlot = i >= 1 && i <= players;
    if (!playerSlot) {
      if (s.anchor != nullptr || s.viewAnchor != nullptr || s.viewTarget != nullptr) {
        return fail("no slot outside 1..maxClients has an anchor, view or target",
                    Format("slot %d", i));
      }
      continue;
    }
    // One direction only: a connected client whose slot is not marked connected passes here.
    if (s.connected != 0 && !engine.client(i).connected()) {
      return fail("a connected slot belongs to a connected player",
                  Format("slot %d is connected, client %d is not", i, i));
    }
    if (s.anchor != nullptr) {
      if (auto v = checkAnchorHandle(s.anchor, i, "anchor")) return v;
      if (s.anchor->v.owner != engine.edictAt(i)) {
        return fail(
            "an anchor belongs to its slot's player",
            Format("slot %d's anchor is owned by %s", i, nameOf(s.anchor->v.owner).c_str()));
      }
      if (!held.emplace(s.anchor, i).second) {
        return fail("no two slots hold the same anchor",
                    Format("slots %d and %d hold %s", held[s.anchor], i, nameOf(s.anchor).c_str()));
      }
      // serials_ holds the serial with which the anchor was first accepted. A different one now
      // means that the edict was freed and handed out again while a slot went on pointing at it.
      const auto known = serials_.find(s.anchor);
      if (known != serials_.end() && known->second != s.anchor->serialnumber) {
        return fail("an anchor in a slot is never a freed and reused edict",
                    Format("slot %d's anchor %s had serial %d, now %d", i, nameOf(s.anchor).c_str(),
                           known->second, s.anchor->serialnumber));
      }
    }
    // The comparison is true when exactly one of the two is set; both set or both null pass.
    if ((s.viewAnchor == nullptr) != (s.viewTarget == nullptr)) {
      return fail("a view anchor and a view target come together", Format("slot %d", i));
    }
    if (s.viewAnchor != nullptr) {
      if (auto v = checkAnchorHandle(s.viewAnchor, i, "view anchor")) return v;
      const int target = entityIndex(s.viewTarget);
      if (target < 1 || target > players || !engine.client(target).connected() ||
          s.viewTarget != engine.client(target).edict()) {
        return fail("a watched player is a connected player",
                    Format("slot %d watches %s", i, nameOf(s.viewTarget).c_str()));
      }
      // If slot 3 watches player 5, its view anchor must be owned by player 5's edict and be the
      // very anchor in slot 5. Slot 5 has not been vetted yet at that point, but its pointer is
      // only compared, not followed.
      if (s.viewAnchor->v.owner != s.viewTarget || slots[target].anchor != s.viewAnchor) {
        return fail("a watcher views through his target's anchor",
                    Format("slot %d views through %s but watches %s", i,
                           nameOf(s.viewAnchor).c_str(), nameOf(s.viewTarget).c_str()));
      }
    }
  }
  for (int i = engine.maxClients() + 1; i < engine.edictCount(); ++i) {
    const edict_t* e = engine.edictAt(i);
    // Flagged anchors are passed over, since a slot may let go of an anchor before the engine has
    // freed it.
    if (e->free || !engine.isPluginEntity(i) || (e->v.flags & FL_KILLME) != 0) continue;
    if (held.count(e) == 0) {
      return fail("every live anchor is held in its player's slot",
                  Format("entity %d, owned by %s, is in no slot", i, nameOf(e->v.owner).c_str()));
    }
  }
  // Only now are all handles known good: remember who has which edict.
  std::map<const edict_t*, int> serials;
  // Rebuilt from held alone, so an anchor that no slot holds any more is forgotten and its edict
  // may later return with another serial. An anchor still held keeps its first serial.
  for (const auto& [anchor, slot] : held) {
    const auto known = serials_.find(anchor);
    serials[anchor] = known != serials_.end() ? known->second : anchor->serialnumber;
  }
  serials_ = std::move(serials);
  return std::nullopt;
}

// Works out for each human client the one view he should have, his own entity unless his slot says
// otherwise, and then allows for cameras. check() passes packetsBuilt as afterFrame.
std::optional<Violation> InvariantChecker::checkViews(const PlayerSlot* slots, bool afterFrame) {
  if (!server_.levelRunning()) return std::nullopt;
  sim::Engine& engine = server_.engine();
  const int players = std::min(engine.maxClients(), kTableSlots - 1);
  const bool attached = pluginAttached();
  const char* rule = "a watcher's view entity is the anchor in his slot, or his own entity";
  for (int i = 1; i <= engine.maxClients(); ++i) {
    const sim::Client& c = engine.client(i);
    // A bot is sent nothing, so his view entity decides nothing (Xash3D
    // stores one set for him, HLDS ignores it).
    if (!c.connected() || c.isBot()) continue;
    const edict_t* view = c.view();
    const edict_t* expected = c.edict();
    if (attached && slots != nullptr && i <= players && !c.isBot()) {
      const PlayerSlot& s = slots[i];
      // The game's spectator view: the plugin shows him no watch (from his
      // next think on: a spectator of Half-Life's gets no SetView).
      if (afterFrame && s.viewAnchor != nullptr && c.edict()->v.iuser1 != 0) {
        return fail("a spectator has no watch in force",
                    Format("%s is in observer mode %d and watches through %s", c.name().c_str(),
                           c.edict()->v.iuser1, nameOf(s.viewAnchor).c_str()));
      }
      // Another plugin's view reaches the plugin at the next packet.
      if (views_[static_cast<std::size_t>(i)].unseen) continue;
      // A watch in force comes first. Next comes a suspended one, which falls back on gameView if
      // that is set and on his own entity if not.
      if (s.viewAnchor != nullptr) {
        expected = s.viewAnchor;
      } else if (s.heldAnchor != nullptr) {
        // A suspended watch: the engine shows what the game set, or his own
        // view; never an anchor his client does not draw.
        if (s.gameView != nullptr) expected = s.gameView;
      } else if (!isAnchor(view)) {
        // No watch: his own view or a camera's, none of the plugin's.
        continue;
      }
    }
    if (view == expected) continue;
    // No watch in force: a camera of the game's or another plugin's may hold him.
    const bool watchInForce =
        attached && slots != nullptr && i <= players && slots[i].viewAnchor != nullptr;
    // A camera excuses a different view only while no watch is in force. If the game put the
    // client on entity 120, viewing through 120 passes with an empty slot but fails once the slot
    // has a view anchor.
    if (!watchInForce && view == views_[static_cast<std::size_t>(i)].camera) continue;
    if (slots == nullptr && attached && i <= players && view != nullptr) {
      // Without the table: any live anchor of a connected player will do.
      const int index = entityIndex(view);
      // The range test comes first, so the entity's fields are read only for a pointer known to
      // lie in the used part of the table.
      if (index > engine.maxClients() && index < engine.edictCount() && !view->free &&
          engine.isPluginEntity(index) && (view->v.flags & FL_KILLME) == 0) {
        continue;
      }
    }
    return fail(rule, Format("%s views through %s, expected %s", c.name().c_str(),
                             nameOf(view).c_str(), nameOf(expected).c_str()));
  }
  return std::nullopt;
}

std::optional<Violation> InvariantChecker::checkPackets(const PlayerSlot* slots) {
  sim::Engine& engine = server_.engine();
  // With packets every 3 frames, frame 9 is judged and frame 7 is not. The test for zero or less
  // below stands before the modulo, which would otherwise divide by zero.
  const int every = engine.options().packetEvery;
  // Only a frame that built every client's packet tells about all of them;
  // the filter works in deathmatch only.
  if (!server_.levelRunning() || !pluginAttached() || engine.globals().deathmatch == 0.0f ||
      every <= 0 || server_.frameCount() % every != 0) {
    return std::nullopt;
  }
  // Every client, also those beyond the table, who own no slot and watch nobody.
  for (int i = 1; i <= engine.maxClients(); ++i) {
    const sim::Client& c = engine.client(i);
    if (!c.connected() || !c.inGame() || c.isBot()) continue;
    // Without the table, the client's current view stands in for the slot's view anchor. Clients
    // beyond the table get null, so for them any anchor in the packet is a breach.
    const edict_t* viewAnchor =
        i >= kTableSlots ? nullptr : (slots != nullptr ? slots[i].viewAnchor : c.view());
    const edict_t* target = viewAnchor != nullptr ? viewAnchor->v.owner : nullptr;
    for (const sim::PacketEntry& p : c.lastPacket()) {
      const edict_t* e = engine.edictAt(p.number);
      if (engine.isPluginEntity(p.number)) {
        if (e != viewAnchor) {
          return fail("a client receives no anchor but the one he views through",
                      Format("%s receives %s", c.name().c_str(), nameOf(e).c_str()));
        }
        // The anchor has to arrive, or the client could not view through it, but with model index
        // 0 and EFLAG_SLERP set; either one missing is a breach.
        if (p.modelindex != 0 || (p.eflags & EFLAG_SLERP) == 0) {
          return fail("the anchor a watcher views through comes without a model",
                      Format("%s receives %s with model %d, eflags %d", c.name().c_str(),
                             nameOf(e).c_str(), p.modelindex, p.eflags));
        }
      } else if (slots != nullptr && target != nullptr && e == target) {
        return fail("a watcher does not receive the player he watches",
                    Format("%s receives %s", c.name().c_str(), nameOf(e).c_str()));
      }
    }
  }
  return std::nullopt;
}

}  // namespace fuzz
