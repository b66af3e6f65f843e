/*
 * Turns a text story into a run of the simulated server, in two passes. Scenario::Parse splits
 * each line into an event name, words and raw remaining text, and refuses unknown names and wrong
 * word counts before anything runs. RunScenario then hands the steps to a Runner, which carries
 * them out in order. The Server is built at the first step that needs it, so events that set its
 * fixed options must come earlier. Expect steps look through the transcript and error list that
 * the other steps fill, and the result gathers problems, lines and errors nobody expected.
 */
#include "sim/scenario.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "sim/server.h"

namespace sim {

namespace {

// Limits on the words after the event name, which is not counted itself. Runner::execute reads
// words such as w[0] without checking, relying on Parse having held each step to its minimum.
struct Arity {
  int min;
  int max;  // -1: any
};

// Events and how many words follow them.
const std::map<std::string, Arity>& Events() {
  // Built once, on the first call. The counts are only a first sieve: "set Ann origin 1 2" has
  // four words and passes {3, 5}, then setField refuses it because origin takes three values.
  static const std::map<std::string, Arity> events = {
      {"maxclients", {1, 1}},    {"maxentities", {1, 1}}, {"frametime", {1, 1}},
      {"textmsg-after", {1, 1}}, {"load", {0, 1}},        {"unload", {0, 1}},
      {"level", {1, 2}},         {"spawn", {2, 5}},       {"join", {1, -1}},
      {"bot", {1, 1}},           {"leave", {1, 1}},       {"setinfo", {2, -1}},
      {"cmd", {2, -1}},          {"frames", {1, 1}},      {"wait", {1, 1}},
      {"set", {3, 5}},           {"jump", {2, 2}},        {"cvar", {1, -1}},
      {"deathmatch", {1, 1}},    {"packets", {1, 1}},     {"packets-every", {1, 1}},
      {"dump", {1, 1}},          {"verbose", {1, 1}},     {"expect", {1, -1}},
      {"note", {1, -1}},         {"engine", {1, 1}},      {"host", {1, 1}},
      {"string-array", {1, 1}},  {"game", {1, 1}},        {"kill", {1, 1}},
      {"round", {1, 1}},         {"jointeam", {2, 2}},    {"camera", {2, 2}},
      {"spectate", {1, 1}},      {"fadetoblack", {1, 1}}, {"place", {8, 8}},
      {"sees", {3, 3}},          {"otherview", {2, 2}},   {"edicts", {2, 2}},
      {"proxy", {1, 1}},         {"gamebot", {2, 2}},
  };
  return events;
}

std::string Trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  // Blank text has to leave here, since substr would throw for a start of npos. Past this point a
  // last character surely exists.
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::string Unquote(const std::string& s) {
  // Only one outer pair is removed, and there are no escapes. The size test keeps a lone quote
  // from counting as both front and back; a bare pair of quotes gives the empty text.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// The raw text after the first `skip` words of `text`.
std::string After(const std::string& text, int skip) {
  std::size_t i = 0;
  // Working on the raw text keeps inner spacing that a split into words loses: skipping one word
  // of "Ann say  hi" gives "say  hi" with both spaces. With too few words, i stops at the end and
  // the result is empty. The casts are needed because isspace is undefined for negative char
  // values.
  for (int w = 0; w < skip; ++w) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  }
  return Trim(text.substr(i));
}

// Plays one scenario, once. It keeps references to the scenario and the settings, so both must
// outlive it.
class Runner {
 public:
  Runner(const Scenario& scenario, const RunSettings& settings)
      : scenario_(scenario), settings_(settings) {
    // The settings give the starting choice; engine, host and game events may still replace it
    // until the server is built.
    options_.engine = settings.engine;
    options_.host = settings.host;
    options_.game = settings.game;
  }

  RunResult run() {
    for (const ScenarioStep& step : scenario_.steps()) {
      // Set before the step runs, so that where() can name its line in whatever message the step
      // causes.
      current_ = &step;
      try {
        execute(step);
      } catch (const ScenarioError& e) {
        // This text already begins with file and line, because problem() put them there; other
        // exceptions get them added below. Either way only the loop ends, and the server is still
        // shut down and its output collected.
        result_.problems.push_back(e.what());
        break;
      } catch (const std::exception& e) {
        result_.problems.push_back(where() + e.what());
        break;
      }
      // server_ is still null while only options and notes have been read.
      if (server_ && server_->crashed()) {
        server_->transcript().add(
            Format("the server has crashed: the scenario stops at line %d", step.line));
        break;
      }
    }
    if (server_) {
      // A crashed server detaches nothing; a live one shuts down as usual.
      if (!server_->crashed()) server_->shutdown();
      // Taken after the shutdown, so that what the plugins cause while detaching is in the result
      // too. A scenario that never started a server has no lines, not even its early notes.
      result_.lines = server_->transcript().lines();
      result_.errors = server_->errors();
      for (std::size_t i = 0; i < result_.errors.size(); ++i) {
        // matched_ grows only in an "expect error" step, so it can be shorter than the error list.
        // Errors beyond its end came after the last such step and are unexpected.
        if (i >= matched_.size() || !matched_[i])
          result_.unexpectedErrors.push_back(result_.errors[i]);
      }
    }
    // The move empties the member, so run() can be called only once.
    return std::move(result_);
  }

 private:
  std::string where() const {
    return Format("%s:%d: ", scenario_.fileName().c_str(),
                  current_ != nullptr ? current_->line : 0);
  }
  // Ends the scenario, since run() stops at the exception. A failed expectation is pushed to
  // result_.problems instead, which lets the following steps run.
  [[noreturn]] void problem(const std::string& what) const { throw ScenarioError(where() + what); }

  int number(const std::string& s) const {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    // The whole word must be used up: "12" and "-3" pass, "12x" and "1.5" do not.
    if (end == s.c_str() || *end != '\0') problem("not a whole number: " + s);
    return static_cast<int>(v);
  }
  float real(const std::string& s) const {
    char* end = nullptr;
    const float v = std::strtof(s.c_str(), &end);
    // As in number(), nothing may be left over: "0.5" and "1e3" pass, "0.5s" does not.
    if (end == s.c_str() || *end != '\0') problem("not a number: " + s);
    return v;
  }

  // The only place that builds the server, from the options as they stand at that moment. Any step
  // that calls this, even just to look up a player, closes the time for beforeServer() events.
  Server& server() {
    if (!server_) {
      server_ = std::make_unique<Server>(options_);
      // Notes told before there was a transcript go in first, in their order. They are echoed by
      // hand because echoTo() is called only after them.
      for (const std::string& line : notesBefore_) {
        server_->transcript().add(line);
        if (settings_.echo != nullptr) *settings_.echo << line << '\n';
      }
      server_->transcript().echoTo(settings_.echo);
      server_->setVerbose(settings_.verbose || options_.verbose);
    }
    return *server_;
  }

  // Tests server_ directly, since calling server() would build the very thing that must not exist
  // yet.
  void beforeServer(const char* what) const {
    if (server_) problem(Format("%s must come before the first event that runs the server", what));
  }

  Client& player(const std::string& name) {
    Client* c = server().findClient(name);
    if (c == nullptr) problem("nobody called " + name + " is connected");
    return *c;
  }

  // Each name in Events() needs a branch here: a name without one would pass Parse and then do
  // nothing, as the chain has no final else.
  void execute(const ScenarioStep& s) {
    const auto& w = s.words;
    if (s.event == "maxclients") {
      beforeServer("maxclients");
      options_.maxClients = number(w[0]);
    } else if (s.event == "maxentities") {
      beforeServer("maxentities");
      options_.maxEntities = number(w[0]);
    } else if (s.event == "engine") {
      beforeServer("engine");
      const auto kind = ParseEngine(w[0]);
      if (!kind) problem("engine hlds|xash3d");
      options_.engine = *kind;
    } else if (s.event == "host") {
      beforeServer("host");
      const auto kind = ParseHost(w[0]);
      if (!kind) problem("host metamod-p|metamod-r");
      options_.host = *kind;
    } else if (s.event == "game") {
      beforeServer("game");
      const auto kind = ParseGame(w[0]);
      if (!kind) problem("game valve|cstrike");
      options_.game = *kind;
    } else if (s.event == "string-array") {
      beforeServer("string-array");
      const int bytes = number(w[0]);
      if (bytes < 2) problem("string-array takes a size of at least 2 bytes");
      options_.stringArrayBytes = static_cast<std::size_t>(bytes);
    } else if (s.event == "textmsg-after") {
      beforeServer("textmsg-after");
      options_.textMsgAfterFrames = number(w[0]);
    } else if (s.event == "frametime") {
      // Unlike the options above, this may change in the middle of a run, so a server that is
      // already there is told as well.
      if (server_) server_->setFrameTime(real(w[0]));
      options_.frameTime = real(w[0]);
    } else if (s.event == "load") {
      const std::string path = w.empty() ? settings_.pluginPath : w[0];
      if (path.empty()) problem("load without a path, and none was given on the command line");
      server().loadPlugin(path);
    } else if (s.event == "unload") {
      if (server().host().pluginCount() == 0) problem("no plugin is loaded");
      if (w.empty()) {
        server().unloadPlugin(0);
      } else if (server().host().find(w[0]) < 0) {
        problem("no plugin " + w[0] + " is loaded");
      } else {
        server().unloadPlugin(w[0]);
      }
    } else if (s.event == "level") {
      levelEvent(w);
    } else if (s.event == "spawn") {
      // Three or four words pass the word count in Events() but make no full position, so they are
      // refused here.
      Vec3 at;
      if (w.size() == 5)
        at = {real(w[2]), real(w[3]), real(w[4])};
      else if (w.size() != 2)
        problem("spawn CLASS MODEL [x y z]");
      const std::string model = w[1] == "-" ? "" : w[1];
      // A null result alone is no problem of the story. The step fails only when the game does not
      // know the class either.
      if (server().spawnEntity(w[0], model, at) == nullptr && !server().game().knows(w[0]))
        problem("the game cannot spawn " + w[0]);
    } else if (s.event == "place") {
      try {
        server().addPlace(w[0], w[1], {real(w[2]), real(w[3]), real(w[4])},
                          {real(w[5]), real(w[6]), real(w[7])});
      } catch (const std::invalid_argument& e) {
        problem(e.what());
      }
    } else if (s.event == "sees") {
      try {
        server().letSee(w[0], w[1], w[2]);
      } catch (const std::invalid_argument& e) {
        problem(e.what());
      }
    } else if (s.event == "join") {
      if (w[0].find('"') != std::string::npos)
        problem("a player's name is one word, without quotes: " + s.rest);
      // Taken from the raw text so that values may contain spaces. A name followed by nothing
      // gives empty info, which is allowed.
      const std::string info = After(s.rest, 1);
      if (!info.empty() && info[0] != '\\')
        problem("after the name come \\key\\value pairs, not: " + info);
      server().join(w[0], ParseInfo(info));
    } else if (s.event == "bot") {
      server().addBot(w[0]);
    } else if (s.event == "proxy") {
      server().addProxy(w[0]);
    } else if (s.event == "gamebot") {
      server().addGameBot(w[0], number(w[1]));
    } else if (s.event == "leave") {
      server().leave(player(w[0]));
    } else if (s.event == "setinfo") {
      // Quotes let a value be empty or keep spaces at its ends, which After() would otherwise
      // trim.
      server().setInfo(player(w[0]), w[1], Unquote(After(s.rest, 2)));
    } else if (s.event == "cmd") {
      // Passed on without Unquote, so quotes in the text reach the command as written.
      server().command(player(w[0]), After(s.rest, 1));
    } else if (s.event == "frames") {
      server().runFrames(number(w[0]));
    } else if (s.event == "wait") {
      server().wait(real(w[0]));
    } else if (s.event == "set") {
      setField(player(w[0]), w[1], {w.begin() + 2, w.end()});
    } else if (s.event == "jump") {
      Client& c = player(w[0]);
      if (w[1] == "press")
        server().pressJump(c);
      else if (w[1] == "release")
        server().releaseJump(c);
      else if (w[1] == "tap") {
        // The frame between the two calls runs with the jump held; without it, press and release
        // would have no frame between them.
        server().pressJump(c);
        server().runFrame();
        server().releaseJump(c);
      } else {
        problem("jump NAME press|release|tap");
      }
    } else if (s.event == "kill") {
      server().kill(player(w[0]));
    } else if (s.event == "round") {
      if (w[0] != "restart") problem("round restart");
      if (server().game().kind() != GameKind::Cstrike) problem("only cstrike plays rounds");
      server().restartRound();
    } else if (s.event == "jointeam") {
      if (w[1] != "1" && w[1] != "2") problem("jointeam NAME 1|2");
      // The check above leaves only "1" and "2", so the subtraction gives 1 or 2.
      server().joinTeam(player(w[0]), w[1][0] - '0');
    } else if (s.event == "spectate") {
      server().spectate(player(w[0]));
    } else if (s.event == "fadetoblack") {
      if (w[0] != "0" && w[0] != "1") problem("fadetoblack 0|1");
      server().setFadeToBlack(w[0] == "1");
    } else if (s.event == "camera") {
      if (w[1] != "on" && w[1] != "off") problem("camera NAME on|off");
      server().camera(player(w[0]), w[1] == "on");
    } else if (s.event == "otherview") {
      otherView(player(w[0]), w[1]);
    } else if (s.event == "edicts") {
      if (w[0] == "fill") {
        fillEdicts(number(w[1]));
      } else if (w[0] == "free") {
        freeEdicts(number(w[1]));
      } else {
        problem("edicts fill OFFSET|free COUNT");
      }
    } else if (s.event == "cvar") {
      if (!server().setCvar(w[0], Unquote(After(s.rest, 1)))) problem("no cvar " + w[0]);
    } else if (s.event == "deathmatch") {
      server().setDeathmatch(number(w[0]) != 0);
    } else if (s.event == "packets") {
      server().showNextPacket(player(w[0]));
    } else if (s.event == "packets-every") {
      server().setPacketEvery(number(w[0]));
    } else if (s.event == "dump") {
      if (w[0] == "slots")
        server().dumpSlots();
      else if (w[0] == "entities")
        server().dumpEntities();
      else if (w[0] == "cvars")
        server().dumpCvars();
      else
        problem("dump slots|entities|cvars");
    } else if (s.event == "verbose") {
      if (w[0] != "on" && w[0] != "off") problem("verbose on|off");
      options_.verbose = w[0] == "on";
      if (server_) server_->setVerbose(options_.verbose);
    } else if (s.event == "note") {
      const std::string line = "note: " + s.rest;
      // An early note is stored rather than sent through server(), so a story may open with notes
      // and still set options after them.
      if (server_)
        server_->transcript().add(line);
      else
        notesBefore_.push_back(line);
    } else if (s.event == "expect") {
      expect(s);
    }
  }

  void levelEvent(const std::vector<std::string>& w) {
    if (w[0] == "start" && w.size() == 2) {
      server().startLevel(w[1]);
    } else if (w[0] == "end" && w.size() == 1) {
      server().endLevel();
    } else if (w[0] == "change" && w.size() == 2) {
      server().changeLevel(w[1]);
    } else {
      problem("level start NAME | level end | level change NAME");
    }
  }

  void setField(Client& c, const std::string& field, const std::vector<std::string>& v) {
    // The helpers read the values only when a branch calls them, so the number of values is
    // checked against the field named: health with three values is refused, and so is origin with
    // one.
    auto vec = [&]() {
      if (v.size() != 3) problem(field + " takes x y z");
      return Vec3{real(v[0]), real(v[1]), real(v[2])};
    };
    auto one = [&]() {
      if (v.size() != 1) problem(field + " takes one value");
      return v[0];
    };
    Server& s = server();
    if (field == "origin")
      s.setOrigin(c, vec());
    else if (field == "velocity")
      s.setVelocity(c, vec());
    else if (field == "view_ofs")
      s.setViewOffset(c, vec());
    else if (field == "angles")
      s.setAngles(c, vec());
    else if (field == "health")
      s.setHealth(c, real(one()));
    else if (field == "armor")
      s.setArmor(c, real(one()));
    else if (field == "maxspeed")
      s.setMaxSpeed(c, real(one()));
    else if (field == "class")
      s.setClass(c, number(one()));
    else if (field == "team")
      s.setTeam(c, number(one()));
    else
      problem("unknown field " + field +
              " (origin, velocity, view_ofs, angles, health, armor, maxspeed, class, team)");
  }

  // expect TEXT: a line since the last expect holds TEXT.
  // expect not TEXT: no line since the last expect holds it; with no line
  // since, it could only look at lines already checked, and would hold
  // whatever happened: a mistake of the story.
  // expect error TEXT: an error holds TEXT (it is then not unexpected).
  void expect(const ScenarioStep& s) {
    Transcript& t = server().transcript();
    if (s.words[0] == "error") {
      const std::string text = Unquote(After(s.rest, 1));
      const auto& errors = server().errors();
      // Flags already set keep their places, which relies on the error list only growing at its
      // end.
      matched_.resize(errors.size(), false);
      for (std::size_t i = 0; i < errors.size(); ++i) {
        // Each step uses up one error, so two errors with the same text need two "expect error"
        // steps. Neither the transcript window nor the expectation counts change here.
        if (!matched_[i] && errors[i].text.find(text) != std::string::npos) {
          matched_[i] = true;
          return;
        }
      }
      result_.problems.push_back(where() + "expected an error with: " + text);
      return;
    }
    const bool negated = s.words[0] == "not";
    // Quoting the whole text avoids the keywords: for expect "not here" the first word still
    // carries its quote, so the step looks for a line with: not here.
    const std::string text = Unquote(negated ? After(s.rest, 1) : s.rest);
    if (negated && expectFrom_ == t.size()) {
      result_.problems.push_back(
          where() + "expect not has no new line to look at: " +
          (lastExpectLine_ > 0
               ? Format("every line so far was checked by the expect on line %d", lastExpectLine_)
               : std::string("nothing has been told yet")));
      return;
    }
    lastExpectLine_ = s.line;
    ++result_.expectations;
    const bool seen = !t.linesSince(expectFrom_, text).empty();
    // A plain expect holds when the text is seen, a negated one when it is not; both cases are the
    // same inequality.
    if (seen != negated) ++result_.expectationsHeld;
    if (seen == negated) {
      result_.problems.push_back(
          where() + (negated ? "did not expect a line with: " : "expected a line with: ") + text);
    }
    expectFrom_ = t.size();
  }

  // Another plugin's SetView: its own engine call, which reaches no engine
  // hook of any plugin; the engine names the view at the client's next packet.
  void otherView(Client& c, const std::string& what) {
    // With "own" this stays as it is, giving the client its own view back. "camera" and "own" are
    // tested before player names, so a player called either cannot be chosen as the view.
    edict_t* view = c.edict();
    if (what == "camera") {
      // One camera serves all clients until it is freed or the level changes. The level number is
      // compared because, in a new level, the same edict may belong to something else.
      if (otherCamera_ == nullptr || otherCamera_->free ||
          otherCameraLevel_ != server().engine().levelNumber()) {
        const float above[3] = {0, 0, 96};
        otherCamera_ = server().engine().spawnGameEntity("info_target", "", above);
        otherCameraLevel_ = server().engine().levelNumber();
        if (otherCamera_ == nullptr) problem("no edict for the other plugin's camera");
      }
      view = otherCamera_;
    } else if (what != "own") {
      view = player(what).edict();
    }
    server().engine().setView(c.edict(), view);
  }

  // The game's entities made until a tenth of the edicts, and `offset` more,
  // are left free: where the anchors' margin begins. Counted as the engine
  // gives them out now (not the ones freed less than half a second ago).
  void fillEdicts(int offset) {
    Engine& engine = server().engine();
    // With 900 entities at most and an offset of 5, the goal is 95; if 800 can be given out now,
    // 705 are made. When no more than the goal are left, the loop makes none.
    const int goal = engine.maxEntities() / 10 + offset;
    for (int k = engine.givableEdicts() - goal; k > 0; --k) {
      // Spreads the entities along x in steps of 16, from 0 to 1008, then starts over.
      const float at[3] = {static_cast<float>(k % 64) * 16.0f, 0, 0};
      if (engine.spawnGameEntity("info_target", "", at) == nullptr) problem("no edict left");
    }
  }

  // The game removes `count` of its own entities, the last made first (none
  // a client views).
  void freeEdicts(int count) {
    Engine& engine = server().engine();
    // Stops above the client slots, so players and the world at index 0 are never removed. It can
    // end with fewer than `count` freed when too few entities qualify.
    for (int i = engine.edictCount() - 1; i > engine.maxClients() && count > 0; --i) {
      edict_t* e = engine.edictAt(i);
      if (e->free || engine.isPluginEntity(i)) continue;
      bool viewed = false;
      // Every client slot is checked, as a removed entity must not be left as somebody's view.
      for (int c = 1; c <= engine.maxClients(); ++c) viewed |= engine.client(c).view() == e;
      if (viewed) continue;
      engine.freeEdict(e);
      --count;
    }
  }

  // Belongs to the engine, and is used only after otherView() has checked it against
  // otherCameraLevel_.
  edict_t* otherCamera_ = nullptr;
  int otherCameraLevel_ = 0;
  const Scenario& scenario_;
  const RunSettings& settings_;
  const ScenarioStep* current_ = nullptr;
  Options options_;
  std::unique_ptr<Server> server_;
  std::vector<std::string> notesBefore_;
  // Runs parallel to the server's errors: true where an "expect error" step has claimed the one at
  // that index.
  std::vector<bool> matched_;
  // Index of the first transcript line no expect has looked at yet.
  std::size_t expectFrom_ = 0;
  int lastExpectLine_ = 0;  // of the last expect or expect not that looked
  RunResult result_;
};

}  // namespace

Scenario Scenario::Parse(std::istream& in, const std::string& fileName) {
  Scenario scenario;
  scenario.fileName_ = fileName;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    // Blank and comment lines count too, so the numbers in messages agree with the file.
    ++number;
    const std::string line = Trim(text);
    // A # starts a comment only at the beginning of a line; further on it is part of the text.
    if (line.empty() || line[0] == '#') continue;
    ScenarioStep step;
    step.line = number;
    std::istringstream words(line);
    words >> step.event;
    // Quotes do not hold words together here: "Big Ann" in quotes counts as two words. Events that
    // take free text therefore have no upper limit and read `rest`.
    for (std::string w; words >> w;) step.words.push_back(w);
    step.rest = After(line, 1);
    const auto known = Events().find(step.event);
    if (known == Events().end()) {
      throw ScenarioError(
          Format("%s:%d: unknown event '%s'", fileName.c_str(), number, step.event.c_str()));
    }
    const int count = static_cast<int>(step.words.size());
    const Arity a = known->second;
    // "jump Ann" has one word where two are needed and is refused. What the words say is checked
    // only when the step runs.
    if (count < a.min || (a.max >= 0 && count > a.max)) {
      throw ScenarioError(Format("%s:%d: wrong number of arguments for '%s'", fileName.c_str(),
                                 number, step.event.c_str()));
    }
    scenario.steps_.push_back(std::move(step));
  }
  return scenario;
}

// Failures here and in Parse are thrown, whereas those during the run are returned in
// RunResult::problems.
Scenario Scenario::Load(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw ScenarioError(path + ": cannot be read");
  return Parse(in, path);
}

RunResult RunScenario(const Scenario& scenario, const RunSettings& settings) {
  return Runner(scenario, settings).run();
}

}  // namespace sim
