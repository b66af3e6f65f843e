/*
 * Converts a parsed scenario into an event program in one pass, in step order. Some steps only
 * change the setup, most append one or more events, and the rest are just counted. Scenarios name
 * players while events carry a rank among those connected, so the converter keeps its own slot
 * table, which joins, leaves and renames must update at the right moment for later ranks to come
 * out right. A name or field it cannot resolve ends the conversion with an error giving file and
 * line.
 */
#include "fuzz/scenario_program.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace fuzz {

namespace {

// The frame and wait limits apply to one event: longer runs are split over several events, whereas
// the text message limit below clamps the value.
constexpr int kMaxFramesPerEvent = 200;
constexpr float kMaxWaitSeconds = 5.0f;
constexpr int kMaxTextMsgAfter = 7;

// A field's position here is stored as the event's mode, so the order is part of the program's
// meaning. Positions 0 to 6 take floats, 7 and 8 an integer.
const char* const kFields[] = {"origin", "velocity", "view_ofs", "angles", "health",
                               "armor",  "maxspeed", "class",    "team"};

// The raw text after the first `skip` words, trimmed.
std::string After(const std::string& text, int skip) {
  // Words are split at whitespace alone, so a quoted phrase counts as several. With too few words
  // the result is empty.
  std::size_t i = 0;
  for (int w = 0; w < skip; ++w) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  }
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t end = text.size();
  while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(i, end - i);
}

std::string Unquote(const std::string& s) {
  // Strips one outer pair only; the size check keeps a lone quote from serving as both ends.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

class Converter {
 public:
  explicit Converter(const sim::Scenario& scenario) : scenario_(scenario) {}

  // Good for one call, since the result is moved out of the converter.
  ScenarioProgram convert() {
    for (const sim::ScenarioStep& step : scenario_.steps()) {
      current_ = &step;
      convert(step);
    }
    out_.program.setup.autoStart = false;
    return std::move(out_);
  }

 private:
  [[noreturn]] void problem(const std::string& what) const {
    throw sim::ScenarioError(sim::Format("%s:%d: %s", scenario_.fileName().c_str(),
                                         current_ != nullptr ? current_->line : 0, what.c_str()));
  }

  // Fill in the returned event before the next add, which may move the stored events.
  Event& add(Op op) {
    out_.program.events.emplace_back();
    Event& e = out_.program.events.back();
    e.op = op;
    return e;
  }

  // The runner picks players by their rank among the connected ones in
  // index order; the engine gives a joining player the lowest free index.
  std::uint8_t rank(const std::string& name) const {
    // With "a" in slot 1, slot 2 free and "b" in slot 3, "b" has rank 1. Before the first join the
    // table is empty, so every name is an error.
    int r = 0;
    for (std::size_t i = 1; i < slots_.size(); ++i) {
      if (slots_[i].empty()) continue;
      if (slots_[i] == name) return static_cast<std::uint8_t>(r);
      ++r;
    }
    problem("nobody called " + name + " is connected");
  }

  void enter(const std::string& name) {
    // The table is sized at the first join, so a later maxclients step no longer changes it. Index
    // 0 is never given to a player.
    if (slots_.empty()) slots_.assign(static_cast<std::size_t>(maxClients()) + 1, "");
    for (std::size_t i = 1; i < slots_.size(); ++i) {
      if (slots_[i].empty()) {
        slots_[i] = name;
        return;
      }
    }
    problem("the server is full");
  }

  void leave(const std::string& name) {
    for (std::string& s : slots_) {
      if (s == name) s.clear();
    }
  }

  int maxClients() const { return out_.program.setup.maxClients; }

  // Text that does not start with a number gives 0 here and in number(), without an error.
  float real(const std::string& s) const { return std::strtof(s.c_str(), nullptr); }
  int number(const std::string& s) const {
    return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
  }

  // Words are indexed mostly without a size check, so the parsed scenario must already hold enough
  // of them for each event.
  void convert(const sim::ScenarioStep& s) {
    const auto& w = s.words;
    Setup& setup = out_.program.setup;
    if (s.event == "maxclients") {
      setup.maxClients = number(w[0]);
    } else if (s.event == "engine") {
      setup.xash3d = w[0] == "xash3d";
      out_.namesEngine = true;
    } else if (s.event == "host") {
      setup.metamodR = w[0] == "metamod-r";
    } else if (s.event == "game") {
      setup.cstrike = w[0] == "cstrike";
    } else if (s.event == "textmsg-after") {
      setup.textMsgAfterFrames = std::min(std::max(number(w[0]), 0), kMaxTextMsgAfter);
    } else if (s.event == "frametime") {
      add(Op::FrameTime).values[0] = real(w[0]);
    } else if (s.event == "deathmatch") {
      add(Op::Deathmatch).mode = number(w[0]) != 0 ? 1 : 0;
    } else if (s.event == "packets-every") {
      add(Op::PacketEvery).number = number(w[0]);
    } else if (s.event == "load") {
      add(Op::Load);
    } else if (s.event == "unload") {
      add(Op::Unload);
    } else if (s.event == "level") {
      if (w[0] == "start") add(Op::LevelStart).text = w.size() > 1 ? w[1] : "";
      if (w[0] == "end") add(Op::LevelEnd);
      if (w[0] == "change") add(Op::LevelChange).text = w.size() > 1 ? w[1] : "";
    } else if (s.event == "spawn") {
      Event& e = add(Op::Spawn);
      e.text = w[0];
      e.text2 = w[1];
      if (w.size() == 5) {
        for (int k = 0; k < 3; ++k) e.values[k] = real(w[static_cast<std::size_t>(k) + 2]);
      }
    } else if (s.event == "join" || s.event == "bot") {
      Event& e = add(s.event == "join" ? Op::Join : Op::Bot);
      e.text = w[0];
      if (s.event == "join") {
        e.mode = 3;
        e.text2 = After(s.rest, 1);
      }
      enter(w[0]);
    } else if (s.event == "leave") {
      // The rank is taken while the leaver still holds his slot; freeing it first would make the
      // lookup fail.
      add(Op::Leave).player = rank(w[0]);
      leave(w[0]);
    } else if (s.event == "setinfo") {
      Event& e = add(Op::SetInfo);
      e.player = rank(w[0]);
      // Two 2-bit fields, each holding 2: 2 | 8 = 10.
      e.mode = 2 | 2 << 2;  // the key and the value as written
      e.text = w[1];
      e.text2 = Unquote(After(s.rest, 2));
      // Later steps must use the new name. An empty one is not stored, as it would mark the slot
      // free.
      if (w[1] == "name" && !e.text2.empty()) {
        for (std::string& slot : slots_) {
          if (slot == w[0]) slot = e.text2;
        }
      }
    } else if (s.event == "cmd") {
      Event& e = add(Op::Command);
      e.player = rank(w[0]);
      e.text = After(s.rest, 1);
    } else if (s.event == "frames") {
      // 450 frames become events of 200, 200 and 50; zero or less adds none.
      for (int left = number(w[0]); left > 0; left -= kMaxFramesPerEvent) {
        add(Op::Frames).number = std::min(left, kMaxFramesPerEvent);
      }
    } else if (s.event == "wait") {
      for (float left = real(w[0]); left > 0; left -= kMaxWaitSeconds) {
        add(Op::Wait).values[0] = std::min(left, kMaxWaitSeconds);
      }
    } else if (s.event == "set") {
      setField(w);
    } else if (s.event == "jump") {
      Event& e = add(Op::Jump);
      e.player = rank(w[0]);
      e.mode = w[1] == "press" ? 0 : w[1] == "release" ? 1 : 2;
    } else if (s.event == "cvar") {
      Event& e = add(Op::Cvar);
      e.mode = 3;  // the variable by name
      // The name goes in text2 and the value in text, the reverse of setinfo.
      e.text2 = w[0];
      e.text = Unquote(After(s.rest, 1));
    } else if (s.event == "packets") {
      add(Op::ShowPacket).player = rank(w[0]);
    } else if (s.event == "kill") {
      add(Op::Kill).player = rank(w[0]);
    } else if (s.event == "round") {
      add(Op::Restart);
    } else if (s.event == "jointeam") {
      Event& e = add(Op::Team);
      e.player = rank(w[0]);
      e.mode = w[1] == "2" ? 1 : 0;
      e.number = 0;  // joinclass 1
    } else if (s.event == "spectate") {
      add(Op::Spectate).player = rank(w[0]);
    } else if (s.event == "fadetoblack") {
      add(Op::Fade).mode = w[0] == "1" ? 1 : 0;
    } else if (s.event == "camera") {
      Event& e = add(Op::Camera);
      e.player = rank(w[0]);
      e.mode = w[1] == "on" ? 1 : 0;
    } else if (s.event == "otherview") {
      Event& e = add(Op::OtherView);
      e.player = rank(w[0]);
      e.mode = w[1] == "camera" ? 0 : w[1] == "own" ? 1 : 2;
      // Any word but "camera" or "own" is taken as a player's name, so he must be connected.
      if (e.mode == 2) e.target = rank(w[1]);
    } else if (s.event == "dump") {
      add(Op::Dump).mode = w[0] == "slots" ? 0 : w[0] == "entities" ? 1 : 2;
    } else {
      // note, expect, verbose, maxentities: nothing happens on the server.
      if (s.event == "expect" && !w.empty() && w[0] == "error") out_.expectsErrors = true;
      // Unrecognised events end up here too, counted rather than rejected.
      ++out_.droppedLines;
    }
  }

  void setField(const std::vector<std::string>& w) {
    const auto field = std::find(std::begin(kFields), std::end(kFields), w[1]);
    if (field == std::end(kFields)) problem("unknown field " + w[1]);
    Event& e = add(Op::Set);
    e.player = rank(w[0]);
    e.mode = static_cast<std::uint8_t>(field - std::begin(kFields));
    if (e.mode >= 7) {
      e.number = number(w[2]);
    } else {
      // Takes up to three values: "health 50" fills only the first, and further words are ignored.
      for (std::size_t k = 0; k < 3 && k + 2 < w.size(); ++k) e.values[k] = real(w[k + 2]);
    }
  }

  const sim::Scenario& scenario_;
  const sim::ScenarioStep* current_ = nullptr;
  ScenarioProgram out_;
  std::vector<std::string> slots_;  // by entity index; empty: free
};

}  // namespace

ScenarioProgram FromScenario(const sim::Scenario& scenario) {
  return Converter(scenario).convert();
}

}  // namespace fuzz
