/*
 * Keeps the registry of user messages and turns recorded message bytes into structures and then
 * into one-line descriptions. Decoding goes through a bounds-checked Reader, and a decoder gives
 * nothing unless the bytes form a whole message, so the describing functions work on complete
 * data.
 */
#include "sim/messages.h"

#include <cstring>

#include "sdk/engine.h"
#include "sim/transcript.h"

namespace sim {

namespace {

// Reads little-endian fields in order. A read that runs out of data returns false, which lets the
// decoders chain reads with || and stop at the first failure. It keeps a reference, so the byte
// vector must outlive it.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& data) : data_(data) {}
  bool byte(int& out) {
    if (pos_ + 1 > data_.size()) return false;
    out = data_[pos_++];
    return true;
  }
  bool u16(int& out) {
    if (pos_ + 2 > data_.size()) return false;
    out = data_[pos_] | (data_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }
  bool s16(int& out) {
    if (!u16(out)) return false;
    // Narrowing to 16 bits restores the sign: 0xFFFF becomes -1.
    out = static_cast<std::int16_t>(static_cast<std::uint16_t>(out));
    return true;
  }
  bool string(std::string& out) {
    out.clear();
    while (pos_ < data_.size()) {
      const char c = static_cast<char>(data_[pos_++]);
      if (c == '\0') return true;
      out += c;
    }
    // Running out of bytes before the terminator is a failure, even though out holds the partial
    // text.
    return false;
  }
  bool colour(Colour& c) { return byte(c.r) && byte(c.g) && byte(c.b) && byte(c.a); }
  bool atEnd() const { return pos_ == data_.size(); }

 private:
  const std::vector<std::uint8_t>& data_;
  std::size_t pos_ = 0;
};

std::string DescribeColour(const Colour& c) {
  if (c.r == 255 && c.g == 255 && c.b == 255) return "white";
  return Format("colour %d %d %d", c.r, c.g, c.b);
}

}  // namespace

int UserMessageRegistry::add(std::string_view name, int size) {
  // A repeated name keeps its first id and size; the new size is ignored.
  if (const UserMessage* known = byName(name)) return known->id;
  // Ids follow the order of registration: 64 for the first name, 255 for the 192nd, and 0 for any
  // new name after that.
  const int id = kFirstId + static_cast<int>(messages_.size());
  if (id > kLastId) return 0;
  messages_.push_back({std::string(name), size, id});
  return id;
}

const UserMessage* UserMessageRegistry::byId(int id) const {
  for (const UserMessage& m : messages_) {
    // The pointer goes into the vector, so a later add() may invalidate it.
    if (m.id == id) return &m;
  }
  return nullptr;
}

const UserMessage* UserMessageRegistry::byName(std::string_view name) const {
  for (const UserMessage& m : messages_) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::optional<TextMsg> DecodeTextMsg(const std::vector<std::uint8_t>& data) {
  Reader in(data);
  TextMsg m;
  if (!in.byte(m.destination) || !in.string(m.text)) return std::nullopt;
  std::string extra;
  // Strings after the text are parameters; they are counted but not kept.
  while (!in.atEnd()) {
    if (!in.string(extra)) return std::nullopt;
    ++m.extraStrings;
  }
  return m;
}

std::optional<HudText> DecodeHudText(const std::vector<std::uint8_t>& data) {
  Reader in(data);
  HudText h;
  int type = 0, x = 0, y = 0, fadeIn = 0, fadeOut = 0, hold = 0, fx = 0;
  if (!in.byte(type) || type != TE_TEXTMESSAGE) return std::nullopt;
  if (!in.byte(h.channel) || !in.s16(x) || !in.s16(y) || !in.byte(h.effect) ||
      !in.colour(h.colour1) || !in.colour(h.colour2) || !in.u16(fadeIn) || !in.u16(fadeOut) ||
      !in.u16(hold)) {
    return std::nullopt;
  }
  // Only the "scan out" effect carries its own time.
  if (h.effect == 2 && !in.u16(fx)) return std::nullopt;
  // Left-over bytes make the message invalid, which also catches a time sent with an effect that
  // has none.
  if (!in.string(h.text) || !in.atEnd()) return std::nullopt;
  // Positions are signed with 13 fraction bits, so 4096 is 0.5 and -8192 is -1. Times have 8
  // fraction bits, so a hold of 1280 is 5.0 s.
  h.x = static_cast<float>(x) / 8192.0f;
  h.y = static_cast<float>(y) / 8192.0f;
  h.fadeIn = static_cast<float>(fadeIn) / 256.0f;
  h.fadeOut = static_cast<float>(fadeOut) / 256.0f;
  h.hold = static_cast<float>(hold) / 256.0f;
  h.fxTime = static_cast<float>(fx) / 256.0f;
  return h;
}

// Walks the text once, using up one parameter for each plain "%s". With one parameter, "%s and %s"
// returns the second "%s". A space counts as a flag, so "100% sure" returns "% s".
std::string ExpandedDirective(std::string_view text, int parameters) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    // Flags, width, precision and length run up to the conversion letter.
    std::size_t end = i + 1;
    while (end < text.size() && std::strchr("-+ #0123456789.*hlLqjzt", text[end]) != nullptr) ++end;
    // Takes in the conversion letter if there is one; a lone percent sign at the end is returned
    // as it is.
    const std::size_t last = end < text.size() ? end + 1 : end;
    const std::string_view directive = text.substr(i, last - i);
    // Only the bare form may use a parameter; "%5s" is reported even while some are left.
    if (directive == "%s" && parameters > 0) {
      --parameters;
      // The loop's own increment then moves on to the character after the directive.
      i = last - 1;
      continue;
    }
    return std::string(directive);
  }
  return {};
}

std::string OneLine(std::string_view text) {
  // One final newline goes; a second one before it still becomes a separator.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += " | ";
    } else {
      out += c;
    }
  }
  return out;
}

std::string DescribeTextMsg(const TextMsg& m) {
  const char* where = "in chat";
  switch (m.destination) {
    case 1:
      where = "as a notice";
      break;
    case 2:
      where = "in the console";
      break;
    case HUD_PRINTTALK:
      where = "in chat";
      break;
    case 4:
      where = "in the centre of the screen";
      break;
    default:
      where = "at an unknown destination";
      break;
  }
  std::string line = Format("%s: %s", where, OneLine(m.text).c_str());
  if (m.destination < 1 || m.destination > 4) line += Format(" (destination %d)", m.destination);
  if (m.extraStrings > 0) line += Format(" (+%d parameter strings)", m.extraStrings);
  return line;
}

std::string DescribeHudText(const HudText& h) {
  std::string effect;
  if (h.effect != 0) effect = Format(", effect %d", h.effect);
  if (h.effect == 2) effect += Format(" %.1f s", h.fxTime);
  return Format("on HUD (channel %d at %.2f,%.2f, %s, fade %.1f/%.1f s, hold %.1f s%s): %s",
                h.channel, h.x, h.y, DescribeColour(h.colour1).c_str(), h.fadeIn, h.fadeOut, h.hold,
                effect.c_str(), OneLine(h.text).c_str());
}

}  // namespace sim
