/*
 * Plays a decoded program on a simulated server and reports the first broken invariant. RunProgram
 * makes one Runner for one run: run() builds the server and the checker, and execute() hands each
 * event to a helper that bounds its operands and either skips it or passes a text line and an
 * action to step(). step() records the line, runs the action, turns an exception into a violation
 * and otherwise asks the checker. A violation ends the event loop; without one, finish() winds the
 * server down. Describe turns the report into text.
 */
#include "fuzz/event_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

#include "sim/command_args.h"
#include "sim/server.h"
#include "sim/user_info.h"

namespace fuzz {

namespace {

using sim::Format;

constexpr int kClientLimit = 40;
// Bounds a Frames event alone. A Wait may ask for more and is held by the frame budget.
constexpr int kMaxFramesPerEvent = 200;
constexpr float kMaxWaitSeconds = 5.0f;
constexpr std::size_t kMaxNameLength = 126;  // the engine's limit for an info value
constexpr int kFillBudget = 2;               // levels filled near the edict limit, per program

const char* const kLevels[] = {"crossfire", "bounce", "datacore", "stalkyard", "snark_pit"};
const char* const kClasses[] = {"func_wall", "info_target", "env_sprite", "func_illusionary",
                                "monster_unknown"};
const char* const kModels[] = {"", "models/player.mdl", "sprites/laserdot.spr", "models/crate.mdl",
                               "sprites/glow.spr"};
const char* const kCommandNames[] = {"kaz",       "KAZ",      "Kaz",          "kAz",     "kaz_back",
                                     "KAZ_BACK",  "Kaz_Back", "kazz",         "ka",      "kaz_",
                                     "kaz_backx", "say",      "kaz;kaz_back", "kaz\tkaz"};
// The order is the one set() switches on: 0 to 3 take three floats, 4 to 6 the first float, 7 and
// 8 the integer.
const char* const kFields[] = {"origin", "velocity", "view_ofs", "angles", "health",
                               "armor",  "maxspeed", "class",    "team"};

// The choice is unsigned, so a negative number still lands inside the table: -1 converts to
// 4294967295, which picks index 3 of the 14 command names, "kAz".
template <typename T, std::size_t N>
const T& Choose(const T (&table)[N], unsigned choice) {
  return table[choice % N];
}

// "%g" keeps six significant digits, so a step's line may show a rounded value while its action
// uses the exact one.
std::string Real(float v) {
  return Format("%g", static_cast<double>(v));
}

// Seconds from a fuzzed float: positive, finite and bounded.
float Seconds(float v, float fallback, float low, float high) {
  // Zero, NaN and infinity take the fallback; a negative value loses its sign before it is
  // bounded. For a Wait, -8 becomes 8 and then 5.
  if (!std::isfinite(v) || v == 0.0f) return fallback;
  v = std::fabs(v);
  return std::min(std::max(v, low), high);
}

// Good for a single run, since run() moves the report out at its end. It keeps references to the
// program and the settings, so both must outlive it.
class Runner {
 public:
  Runner(const Program& program, const RunSettings& settings)
      : program_(program), settings_(settings) {}

  RunReport run() {
    const Setup& setup = program_.setup;
    sim::Options options;
    // Decode already keeps to 1..40; the clamp serves programs built in another way.
    options.maxClients = std::min(std::max(setup.maxClients, 1), kClientLimit);
    options.clientLimit = kClientLimit;
    options.deathmatch = setup.deathmatch;
    options.engine = setup.xash3d ? sim::EngineKind::Xash3d : sim::EngineKind::Hlds;
    options.host = setup.metamodR ? sim::HostKind::MetamodR : sim::HostKind::MetamodP;
    options.game = setup.cstrike ? sim::GameKind::Cstrike : sim::GameKind::Valve;
    options.packetEvery = setup.packetEvery;
    options.textMsgAfterFrames = setup.textMsgAfterFrames;
    server_ = std::make_unique<sim::Server>(options);
    // The checker is given the server itself, so it is made after it and destroyed before it.
    checker_ = std::make_unique<InvariantChecker>(*server_, true, settings_.toleratedErrors);
    report_.steps.push_back(Format("maxclients %d", options.maxClients));

    // The plugin goes in before the level starts, so it is present from the level's first moment.
    // Without the automatic start the program's own events must load it and start a level, and
    // many events are skipped until they do.
    if (setup.autoStart) {
      load();
      step("level start crossfire", [&] { server_->startLevel("crossfire"); });
    }
    for (std::size_t i = 0; i < program_.events.size() && !report_.violation; ++i) {
      // Until the first event this is -1, so a violation during the automatic start is reported as
      // event -1.
      current_ = static_cast<int>(i);
      execute(program_.events[i]);
    }
    if (!report_.violation) finish();
    report_.frames = server_->frameCount();
    const std::vector<std::string>& lines = server_->transcript().lines();
    // A limit of 0 keeps the whole transcript; otherwise the last lines stay. With a limit of 100
    // and 250 lines, copying starts at line index 150.
    const std::size_t keep = settings_.transcriptLines;
    const std::size_t first = keep != 0 && lines.size() > keep ? lines.size() - keep : 0;
    // The lines belong to the server, so they are copied before it is destroyed.
    report_.transcript.assign(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
    checker_.reset();
    server_.reset();
    return std::move(report_);
  }

 private:
  // The last frame lets every flagged entity go; shutdown detaches the plugin.
  void finish() {
    // One past the last event's index marks a violation found while winding down.
    current_ = static_cast<int>(program_.events.size());
    if (server_->levelRunning()) step("frames 1", [&] { server_->runFrame(); });
    if (report_.violation) return;
    // Cameras must let go while the level still runs, since the shutdown ends it.
    if (server_->levelRunning()) releaseCameras();
    if (report_.violation) return;
    endingLevel("shutdown", [&] { server_->shutdown(); });
  }

  // An event that ends the level, which frees every entity; HLDS disconnects
  // every player in it, and each leaver gets his own view back.
  template <typename Action>
  void endingLevel(const std::string& line, Action action) {
    // The exemption holds for this one step. step() catches the exceptions an action throws from
    // the standard hierarchy, so the reset to 0 is reached after a failed action too.
    checker_->exemptViewsOf(-1);
    step(line, action, true);
    checker_->exemptViewsOf(0);
  }

  // Runs one event and checks the invariants after it.
  // `endsLevel`: the event ends the running level, which frees every entity.
  template <typename Action>
  void step(const std::string& line, Action action, bool endsLevel = false) {
    // Frames are noticed by comparing the counter, not by the kind of event, so an action that
    // runs frames within itself, such as a jump tap, is checked like a Frames event.
    const int framesBefore = server_->frameCount();
    report_.steps.push_back(line);
    ++report_.executed;
    try {
      action();
    } catch (const std::exception& e) {
      // An action that throws counts as a finding. That is why the helpers test their conditions
      // first and skip: an event sent in the wrong state could otherwise be reported as a
      // violation.
      report_.violation = Violation{"the simulation accepts every event the runner sends",
                                    Format("%s: %s", line.c_str(), e.what())};
      report_.failedEvent = current_;
      return;
    }
    const bool framesRan = server_->frameCount() != framesBefore;
    // The two flags depend on what happened: a step without frames gives false and false, one that
    // ran frames gives true and true, and one that ends the level gives true and false, whether or
    // not frames ran.
    if (auto v = checker_->check(endsLevel || framesRan, framesRan && !endsLevel)) {
      report_.violation = std::move(v);
      report_.failedEvent = current_;
    }
  }

  // Counts an event that cannot apply now. Executed and skipped do not add up to the number of
  // events, because one event may take several steps, as a crowd does, and the automatic start and
  // the winding down count as steps too.
  void skip() { ++report_.skipped; }

  // Counts every frame the server has run, whatever caused it, so the result can fall below zero;
  // callers test for zero or less.
  int framesLeft() const { return settings_.frameBudget - server_->frameCount(); }

  // Slots are numbered from 1. The list is a fresh copy in index order, so a caller may go on
  // walking it while its steps change the server.
  std::vector<sim::Client*> connected() const {
    std::vector<sim::Client*> out;
    sim::Engine& engine = server_->engine();
    for (int i = 1; i <= engine.maxClients(); ++i) {
      if (engine.client(i).connected()) out.push_back(&engine.client(i));
    }
    return out;
  }

  // Takes the choice modulo the number of players, so any byte names someone: with three
  // connected, 7 gives the second. The result is null when nobody is connected, which callers must
  // test.
  sim::Client* pick(std::uint8_t choice) const {
    const std::vector<sim::Client*> players = connected();
    if (players.empty()) return nullptr;
    return players[choice % players.size()];
  }

  bool full() const {
    return static_cast<int>(connected().size()) >= server_->engine().maxClients();
  }

  // Reads the live value, so a password changed by an earlier event is the one later joins use. A
  // variable that does not exist reads as empty text.
  std::string cvarText(const char* name) const { return server_->cvar(name).value_or(""); }

  // A name the engine keeps as given, different from every connected one.
  std::string uniqueName(std::string wanted) {
    // A backslash separates the keys and values of an info string and a quote delimits command
    // arguments, so neither can stay in a name.
    wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                                [](char c) { return c == '\\' || c == '"' || c == '\0'; }),
                 wanted.end());
    // The counter moves just for names that end up empty, giving player1, player2 and so on.
    if (wanted.empty()) wanted = Format("player%d", ++joined_);
    if (wanted.size() > kMaxNameLength) wanted.resize(kMaxNameLength);
    std::string name = wanted;
    // The number goes in front, so cutting to the limit cannot remove what makes the name
    // different: a second "bob" becomes "(1)bob", a third "(2)bob".
    for (int k = 1; server_->findClient(name) != nullptr; ++k) {
      name = Format("(%d)%s", k, wanted.c_str()).substr(0, kMaxNameLength);
    }
    return name;
  }

  // Only pairs the engine accepts: a refused one would stop the connection.
  sim::InfoPairs acceptedInfo(const sim::InfoPairs& wanted, const std::string& name) const {
    // Replays the pairs on a scratch string and keeps those that go in. The name is put in first
    // because it takes up room in the same string, which can decide whether a later pair still
    // fits.
    std::string info;
    sim::SetInfoValue(info, "name", name, true);
    sim::InfoPairs out;
    for (const auto& [key, value] : wanted) {
      // The name has already been made unique; a pair from the fuzzed text must not replace it.
      if (key == "name") continue;
      const sim::InfoChange change = sim::SetInfoValue(info, key, value);
      if (change == sim::InfoChange::Set || change == sim::InfoChange::Removed) {
        out.emplace_back(key, value);
      }
    }
    return out;
  }

  // Cuts a piece out of the target's name for a search by partial name. The mode's upper five bits
  // give the start, as the lower three choose the command form. For "player1" and mode 17 the
  // start is 2, giving "ayer1"; a number of 3 shortens that to "aye". A number of zero, below zero
  // or past the end takes the whole rest, and a start at the very end gives an empty piece.
  std::string fragment(const Event& e) const {
    const sim::Client* t = pick(e.target);
    if (t == nullptr) return "";
    const std::string& name = t->name();
    const std::size_t start = (e.mode >> 3) % (name.size() + 1);
    const std::size_t rest = name.size() - start;
    const std::size_t length =
        e.number > 0 && static_cast<std::size_t>(e.number) < rest ? e.number : rest;
    return name.substr(start, length);
  }

  // The mode modulo 8 picks the form, from raw text through name fragments and "#" numbers to odd
  // spellings and quoted text. Text is inserted unescaped, so a quote or a separator inside it
  // reaches the command parser.
  std::string commandLine(const Event& e) const {
    switch (e.mode % 8) {
      case 0:
        return e.text;
      case 1:
        return "kaz " + fragment(e);
      case 2:
        return Format("kaz #%d", e.number);
      case 3:
        return e.text.empty() ? "kaz_back" : "kaz_back " + e.text;
      case 4:
        return std::string(Choose(kCommandNames, static_cast<unsigned>(e.number))) + " " + e.text;
      case 5:
        return "kaz \"" + e.text + "\"";
      case 6:
        return "kaz #" + e.text;
      default:
        return "kaz " + fragment(e) + " " + e.text;
    }
  }

  std::string levelName(const Event& e) const {
    std::string name;
    for (char c : e.text) {
      // Spaces, control characters, slashes and bytes from 0x7f on are dropped, so the name is a
      // single word and holds no path: "../a" becomes "..a". If nothing is left, the mode picks
      // one of the known levels.
      if (c > ' ' && c < 0x7f && c != '/' && c != '\\') name += c;
    }
    if (name.size() > 31) name.resize(31);
    return name.empty() ? Choose(kLevels, e.mode) : name;
  }

  void load() {
    step("load", [&] {
      // The hook runs inside the step, so an exception it throws is reported like a failed load.
      if (settings_.beforeLoad) settings_.beforeLoad();
      // A plugin that does not load would leave every input testing nothing.
      const sim::LoadResult loaded = server_->loadPlugin(settings_.pluginPath);
      if (!loaded.ok) throw std::runtime_error(loaded.message);
    });
  }

  // Needs a running level and a free slot. Bots get a name and nothing else; a player also gets
  // the info pairs his mode asks for, cut down to those the engine accepts, and the recorded line
  // shows just these.
  void join(const Event& e, bool bot) {
    if (!server_->levelRunning() || full()) return skip();
    const std::string name = uniqueName(e.text);
    if (bot) {
      step("bot " + name, [&] { server_->addBot(name); });
      return;
    }
    sim::InfoPairs wanted;
    const std::string key = cvarText("kaz_setinfo");
    const std::string password = cvarText("kaz_password");
    switch (e.mode % 4) {
      case 1:
        wanted = {{key, password}};
        break;
      case 2:
        // The added letter makes the value differ from any password, the empty one included.
        wanted = {{key, password + "x"}};
        break;
      case 3:
        wanted = sim::ParseInfo(e.text2);
        break;
      default:
        break;
    }
    const sim::InfoPairs info = acceptedInfo(wanted, name);
    std::string line = "join " + name;
    if (!info.empty()) line += " ";
    for (const auto& [k, v] : info) line.append("\\").append(k).append("\\").append(v);
    step(line, [&] { server_->join(name, info); });
  }

  // Full servers are many joins away; a crowd gets there in one event.
  void crowd(const Event& e) {
    // The request is held to 1..40 and the loop also stops when the server is full. Each newcomer
    // is a step of his own, so the invariants are checked between joins and a violation stops the
    // crowd.
    const int wanted = std::min(std::max(e.number, 1), kClientLimit);
    if (!server_->levelRunning() || full()) return skip();
    for (int i = 0; i < wanted && !full() && !report_.violation; ++i) {
      Event one;
      // Mode 1 of join() sends the right password and mode 0 sends no info. The event's text stays
      // empty, so each gets a numbered name.
      one.mode = (e.mode & 2) != 0 ? 1 : 0;
      join(one, (e.mode & 1) != 0);
    }
  }

  // The two lowest mode bits choose the key and the next two the value. Mode 6 sets the key named
  // by the event's text to an empty value, which removes it from an info string.
  void setInfo(const Event& e) {
    sim::Client* c = pick(e.player);
    if (c == nullptr) return skip();
    std::string key;
    switch (e.mode & 3) {
      case 0:
        key = cvarText("kaz_setinfo");
        break;
      case 1:
        key = "name";
        break;
      case 2:
        key = e.text;
        break;
      default:
        key = "model";
        break;
    }
    std::string value;
    switch ((e.mode >> 2) & 3) {
      case 0:
        value = cvarText("kaz_password");
        break;
      case 1:
        break;
      case 2:
        value = e.text2;
        break;
      default:
        value = cvarText("kaz_password") + "x";
        break;
    }
    // A player may not take the name of another: the engine would rename him.
    if (key == "name" && !value.empty() && value != c->name()) value = uniqueName(value);
    step("setinfo " + c->name() + " " + key + " " + value,
         [&] { server_->setInfo(*c, key, value); });
  }

  void cvar(const Event& e) {
    static const char* const kNames[] = {"kaz_password", "kaz_setinfo", "kaz_version"};
    const std::string name = e.mode % 4 < 3 ? kNames[e.mode % 4] : e.text2;
    // An unknown variable is skipped, so a program run while no plugin has registered its
    // variables does not fail here.
    if (name.empty() || !server_->cvar(name)) return skip();
    step("cvar " + name + " " + e.text, [&] { server_->setCvar(name, e.text); });
  }

  void command(const Event& e) {
    sim::Client* c = pick(e.player);
    if (c == nullptr) return skip();
    const std::string line = commandLine(e);
    // A line that splits into no words is no command. The engine kind is passed because splitting
    // depends on it.
    if (sim::CommandArgs::Split(line, server_->engine().options().engine).empty()) return skip();
    step("cmd " + c->name() + " " + line, [&] { server_->command(*c, line); });
  }

  void frames(int wanted) {
    // The last request is shortened, not refused: with 50 frames left, 200 become 50. Later ones
    // are skipped.
    const int n = std::min(wanted, framesLeft());
    if (!server_->levelRunning() || n <= 0) return skip();
    step(Format("frames %d", n), [&] { server_->runFrames(n); });
  }

  void set(const Event& e) {
    sim::Client* c = pick(e.player);
    if (c == nullptr) return skip();
    // Must match the number of entries in kFields. The values are passed on unfiltered, so NaN and
    // infinity get through here, unlike in the time events.
    const unsigned field = e.mode % 9;
    const sim::Vec3 v{e.values[0], e.values[1], e.values[2]};
    std::string line = "set " + c->name() + " " + kFields[field] + " ";
    line += field < 4   ? Real(v.x) + " " + Real(v.y) + " " + Real(v.z)
            : field < 7 ? Real(v.x)
                        : Format("%d", e.number);
    step(line, [&] {
      switch (field) {
        case 0:
          return server_->setOrigin(*c, v);
        case 1:
          return server_->setVelocity(*c, v);
        case 2:
          return server_->setViewOffset(*c, v);
        case 3:
          return server_->setAngles(*c, v);
        case 4:
          return server_->setHealth(*c, v.x);
        case 5:
          return server_->setArmor(*c, v.x);
        case 6:
          return server_->setMaxSpeed(*c, v.x);
        case 7:
          return server_->setClass(*c, e.number);
        default:
          return server_->setTeam(*c, e.number);
      }
    });
  }

  void jump(const Event& e) {
    sim::Client* c = pick(e.player);
    if (c == nullptr) return skip();
    switch (e.mode % 3) {
      case 0:
        return step("jump " + c->name() + " press", [&] { server_->pressJump(*c); });
      case 1:
        return step("jump " + c->name() + " release", [&] { server_->releaseJump(*c); });
      default:
        if (!server_->levelRunning() || framesLeft() <= 0) return skip();
        // Press, frame and release form one step, so the server runs exactly one frame with the
        // button down. A lone press holds until a later release.
        return step("jump " + c->name() + " tap", [&] {
          server_->pressJump(*c);
          server_->runFrame();
          server_->releaseJump(*c);
        });
    }
  }

  void spawn(const Event& e) {
    if (!server_->levelRunning() || spawned_ >= settings_.spawnBudget) return skip();
    // A level the game has filled: its next entity would end the server
    // whatever the plugin does (the anchors' margin has its own check).
    if (server_->engine().givableEdicts() == 0) return skip();
    // Counts towards the budget just when an entity is really asked for; skipped events are free.
    ++spawned_;
    const std::string className = e.text.empty() ? Choose(kClasses, e.mode) : e.text;
    // Empty text picks a model from the table, so "-" is the way to ask for none. The recorded
    // line writes "-" for no model as well.
    const std::string model = e.text2.empty()  ? Choose(kModels, e.target)
                              : e.text2 == "-" ? ""
                                               : e.text2;
    const sim::Vec3 at{e.values[0], e.values[1], e.values[2]};
    step("spawn " + className + " " + (model.empty() ? "-" : model) + " " + Real(at.x) + " " +
             Real(at.y) + " " + Real(at.z),
         [&] { server_->spawnEntity(className, model, at); });
  }

  bool cstrike() const { return server_->game().kind() == sim::GameKind::Cstrike; }

  // The client views neither himself nor an anchor: a camera of the game's
  // or of another plugin holds him.
  bool onCamera(const sim::Client& c) const {
    const edict_t* view = c.view();
    if (view == nullptr || view == c.edict()) return false;
    sim::Engine& engine = server_->engine();
    return !engine.isPluginEntity(engine.indexOfEdict(view));
  }

  // Cameras let their players go before the level ends, as the game's and a
  // well-behaved plugin's do: a view entity kept into the next level is the
  // camera's fault, not the plugin's.
  void releaseCameras() {
    for (sim::Client* c : connected()) {
      if (c->isBot() || !onCamera(*c)) continue;
      // The game's camera is switched off through the game, which set the view; for any other view
      // the player is given his own back directly.
      if (c->view() == server_->game().cameraEntity()) {
        step("camera " + c->name() + " off", [&] { server_->camera(*c, false); });
      } else {
        step("otherview " + c->name() + " own",
             [&] { server_->engine().setView(c->edict(), c->edict()); });
      }
      if (report_.violation) return;
    }
  }

  void otherView(const Event& e) {
    sim::Client* c = pick(e.player);
    if (c == nullptr || !server_->levelRunning()) return skip();
    sim::Engine& engine = server_->engine();
    edict_t* view = c->edict();
    std::string what = "own";
    switch (e.mode % 3) {
      case 0:
        // The camera is made once per level and reused. The level number is compared as well as
        // the free flag, because after a level change the same edict may be in use again for
        // another entity.
        if (otherCamera_ == nullptr || otherCamera_->free || otherCameraLevel_ != level()) {
          const float above[3] = {0, 0, 96};
          otherCamera_ = engine.spawnGameEntity("info_target", "", above);
          otherCameraLevel_ = level();
        }
        // No edict was to be had, so the event does nothing.
        if (otherCamera_ == nullptr) return skip();
        view = otherCamera_;
        what = "camera";
        break;
      case 1:
        break;
      default: {
        sim::Client* t = pick(e.target);
        if (t == nullptr) return skip();
        view = t->edict();
        what = t->name();
      }
    }
    step("otherview " + c->name() + " " + what, [&] { engine.setView(c->edict(), view); });
  }

  int level() const { return server_->engine().levelNumber(); }

  // Keeps edicts() from freeing an entity that is still someone's view.
  bool viewedByAnyone(const edict_t* e) const {
    for (sim::Client* c : connected()) {
      if (c->view() == e) return true;
    }
    return false;
  }

  void edicts(const Event& e) {
    if (!server_->levelRunning()) return skip();
    sim::Engine& engine = server_->engine();
    if ((e.mode & 1) != 0) {
      // The game removes some of its own entities (none a client views).
      const int wanted = 1 + (std::abs(e.number) % 32);
      std::vector<edict_t*> chosen;
      // Walks down from the highest edict and stops above the player slots. The choice is complete
      // before anything is freed, so an empty one can be skipped without recording a step.
      for (int i = engine.edictCount() - 1;
           i > engine.maxClients() && static_cast<int>(chosen.size()) < wanted; --i) {
        edict_t* x = engine.edictAt(i);
        if (x->free || engine.isPluginEntity(i) || viewedByAnyone(x)) continue;
        chosen.push_back(x);
      }
      if (chosen.empty()) return skip();
      return step(Format("edicts free %zu", chosen.size()), [&] {
        for (edict_t* x : chosen) engine.freeEdict(x);
      });
    }
    if (fills_ >= kFillBudget) return skip();
    ++fills_;
    // Up to a few edicts either side of the margin the anchors leave free.
    // Counted as the engine gives them out now: a game that asks for more
    // (edicts it freed less than half a second ago) ends any server, with
    // the plugin or without it.
    const int margin = engine.maxEntities() / 10;
    const int goal = std::max(4, margin + (std::abs(e.number) % 9) - 4);
    const int toMake = engine.givableEdicts() - goal;
    if (toMake <= 0) return skip();
    step(Format("edicts fill %d", toMake), [&] {
      for (int k = 0; k < toMake; ++k) {
        const float at[3] = {static_cast<float>(k % 64) * 16.0f, 0, 0};
        // The engine may run out before the goal is reached; the fill then stops quietly.
        if (engine.spawnGameEntity("info_target", "", at) == nullptr) break;
      }
    });
  }

  // Each real operation returns from its own case, so the skip at the end serves kOpCount alone.
  // Many cases return the result of skip() or step(), which is void: this is just a short way to
  // leave.
  void execute(const Event& e) {
    switch (e.op) {
      case Op::Join:
        return join(e, false);
      case Op::Bot:
        return join(e, true);
      case Op::Leave: {
        sim::Client* c = pick(e.player);
        if (c == nullptr) return skip();
        // The leaver's own view is given back to him, whoever held it.
        checker_->exemptViewsOf(c->index());
        step("leave " + c->name(), [&] {
          server_->leave(*c);
          // A camera lets go of a player who leaves, as the game's and a
          // well-behaved plugin's do: HLDS keeps a view entity for the slot's
          // next player, so one left in force is the camera's fault.
          if (onCamera(*c)) server_->engine().setView(c->edict(), c->edict());
        });
        checker_->exemptViewsOf(0);
        return;
      }
      case Op::SetInfo:
        return setInfo(e);
      case Op::Cvar:
        return cvar(e);
      case Op::Command:
        return command(e);
      case Op::Frames:
        return frames(std::min(std::max(e.number, 1), kMaxFramesPerEvent));
      case Op::Buttons: {
        sim::Client* c = pick(e.player);
        if (c == nullptr) return skip();
        // A movement command carries its buttons in 16 bits.
        const int buttons = e.number & 0xFFFF;
        return step(Format("buttons %s %d", c->name().c_str(), buttons),
                    [&] { server_->setButtons(*c, buttons); });
      }
      case Op::Jump:
        return jump(e);
      case Op::Set:
        return set(e);
      case Op::LevelStart:
      case Op::LevelChange: {
        const std::string name = levelName(e);
        if (!server_->levelRunning()) {
          return step("level start " + name, [&] { server_->startLevel(name); });
        }
        // With no level running, both operations start one. With one running, LevelStart is
        // skipped and just LevelChange goes on.
        if (e.op == Op::LevelStart) return skip();
        releaseCameras();
        return endingLevel("level change " + name, [&] { server_->changeLevel(name); });
      }
      case Op::LevelEnd:
        if (!server_->levelRunning()) return skip();
        releaseCameras();
        return endingLevel("level end", [&] { server_->endLevel(); });
      case Op::Load:
        if (server_->host().pluginCount() > 0) return skip();
        return load();
      case Op::Unload:
        if (server_->host().pluginCount() == 0) return skip();
        // A load is sent just while no plugin is there, so the one to unload is at index 0.
        return step("unload", [&] { server_->unloadPlugin(0); });
      case Op::Deathmatch: {
        const bool on = (e.mode & 1) != 0;
        return step(Format("deathmatch %d", on ? 1 : 0), [&] { server_->setDeathmatch(on); });
      }
      case Op::PacketEvery: {
        const int every = std::min(std::max(e.number, 0), 8);
        return step(Format("packets-every %d", every), [&] { server_->setPacketEvery(every); });
      }
      case Op::ShowPacket: {
        sim::Client* c = pick(e.player);
        if (c == nullptr) return skip();
        return step("packets " + c->name(), [&] { server_->showNextPacket(*c); });
      }
      case Op::Spawn:
        return spawn(e);
      case Op::Wait: {
        // Seconds become frames at the present frame time: 4 seconds at 0.01 are 400 frames. A
        // wait shorter than half a frame rounds to 0 and is skipped.
        const float seconds = Seconds(e.values[0], 0.1f, 0.001f, kMaxWaitSeconds);
        const float frameTime = server_->engine().globals().frametime;
        return frames(static_cast<int>(std::lround(seconds / frameTime)));
      }
      case Op::FrameTime: {
        // The lower bound also keeps the division in Wait from meeting a frame time of zero.
        const float seconds = Seconds(e.values[0], 0.01f, 0.001f, 1.0f);
        return step("frametime " + Real(seconds), [&] { server_->setFrameTime(seconds); });
      }
      case Op::Dump:
        switch (e.mode % 3) {
          case 0:
            return step("dump slots", [&] { server_->dumpSlots(); });
          case 1:
            return step("dump entities", [&] { server_->dumpEntities(); });
          default:
            return step("dump cvars", [&] { server_->dumpCvars(); });
        }
      case Op::Crowd:
        return crowd(e);
      case Op::Kill: {
        sim::Client* c = pick(e.player);
        if (c == nullptr || !server_->levelRunning()) return skip();
        return step("kill " + c->name(), [&] { server_->kill(*c); });
      }
      case Op::Restart:
        if (!server_->levelRunning() || !cstrike()) return skip();
        return step("round restart", [&] { server_->restartRound(); });
      case Op::Camera: {
        sim::Client* c = pick(e.player);
        if (c == nullptr || !server_->levelRunning() || c->isBot()) return skip();
        const bool on = (e.mode & 1) != 0;
        return step("camera " + c->name() + (on ? " on" : " off"),
                    [&] { server_->camera(*c, on); });
      }
      case Op::Spectate: {
        sim::Client* c = pick(e.player);
        if (c == nullptr || !server_->levelRunning()) return skip();
        return step("spectate " + c->name(), [&] { server_->spectate(*c); });
      }
      case Op::Team: {
        sim::Client* c = pick(e.player);
        if (c == nullptr || !server_->levelRunning()) return skip();
        static const int kTeams[] = {1, 2, 6};
        // The two low bits give four values for three teams, so 3 wraps round to team 1.
        const int team = kTeams[(e.mode & 3) % 3];
        const bool withClass = (e.mode & 4) == 0;
        const int playerClass = 1 + std::abs(e.number) % 4;
        std::string line = Format("jointeam %s %d", c->name().c_str(), team);
        if (withClass) line += Format(" class %d", playerClass);
        // Both commands belong to one step: the invariants are checked once the class is chosen
        // too, not between team and class.
        return step(line, [&] {
          server_->command(*c, Format("jointeam %d", team));
          if (withClass) server_->command(*c, Format("joinclass %d", playerClass));
        });
      }
      case Op::Fade: {
        const bool on = (e.mode & 1) != 0;
        return step(Format("fadetoblack %d", on ? 1 : 0), [&] { server_->setFadeToBlack(on); });
      }
      case Op::OtherView:
        return otherView(e);
      case Op::Edicts:
        return edicts(e);
      case Op::kOpCount:
        break;
    }
    skip();
  }

  const Program& program_;
  const RunSettings& settings_;
  std::unique_ptr<sim::Server> server_;
  std::unique_ptr<InvariantChecker> checker_;
  RunReport report_;
  int current_ = -1;
  int joined_ = 0;
  int spawned_ = 0;
  int fills_ = 0;
  // Not owned: the engine may free this entity at any time, so otherView() tests it before each
  // use.
  edict_t* otherCamera_ = nullptr;
  int otherCameraLevel_ = 0;
};

}  // namespace

RunReport RunProgram(const Program& program, const RunSettings& settings) {
  return Runner(program, settings).run();
}

// Cuts the transcript once more, to its last lines. Here 0 prints none of it, while 0 in the run's
// settings keeps all of it.
std::string Describe(const RunReport& report, std::size_t transcriptLines) {
  std::string out;
  out += Format("%d events executed, %d skipped, %d frames\n", report.executed, report.skipped,
                report.frames);
  out += "steps:\n";
  for (const std::string& s : report.steps) out += "  " + s + "\n";
  if (report.violation) {
    out += Format("VIOLATED after event %d: %s\n  %s\n", report.failedEvent,
                  report.violation->invariant.c_str(), report.violation->detail.c_str());
  }
  const std::size_t n = report.transcript.size();
  const std::size_t first = n > transcriptLines ? n - transcriptLines : 0;
  out += "transcript (end):\n";
  for (std::size_t i = first; i < n; ++i) out += "  " + report.transcript[i] + "\n";
  return out;
}

}  // namespace fuzz
