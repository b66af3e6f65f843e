// Network messages as the engine records them for each recipient, and the
// decoding of the two kinds the plugin sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct UserMessage {
  std::string name;
  int size = -1;  // -1: variable length
  int id = 0;
};

class UserMessageRegistry {
 public:
  static constexpr int kFirstId = 64;
  static constexpr int kLastId = 255;
  // The engine stores names in a 12-byte field.
  static constexpr std::size_t kMaxNameLength = 11;

  // The id of `name`, registered now if new; 0 when the id space is used up.
  int add(std::string_view name, int size);
  const UserMessage* byId(int id) const;
  const UserMessage* byName(std::string_view name) const;
  const std::vector<UserMessage>& all() const { return messages_; }

 private:
  std::vector<UserMessage> messages_;
};

struct Colour {
  int r = 0, g = 0, b = 0, a = 0;
};

// A TE_TEXTMESSAGE: positions are screen fractions, times seconds.
struct HudText {
  int channel = 0;
  float x = 0, y = 0;
  int effect = 0;
  Colour colour1, colour2;
  float fadeIn = 0, fadeOut = 0, hold = 0, fxTime = 0;
  std::string text;
};

enum class MessageKind { Chat, Hud, SetView, Other };

struct Message {
  MessageKind kind = MessageKind::Other;
  int dest = 0;
  int type = 0;
  std::string typeName;
  bool dropped = false;  // addressed to a bot: the engine sends nothing
  std::vector<std::uint8_t> data;
  int chatDestination = 0;   // TextMsg's destination byte
  int parameterStrings = 0;  // TextMsg's strings after its text
  std::string text;          // TextMsg text or HUD text, as sent
  HudText hud;
  int viewEntity = 0;  // set-view messages
};

struct TextMsg {
  int destination = 0;
  std::string text;
  int extraStrings = 0;
};

// Empty when the bytes are not a whole message of that kind.
std::optional<TextMsg> DecodeTextMsg(const std::vector<std::uint8_t>& data);
std::optional<HudText> DecodeHudText(const std::vector<std::uint8_t>& data);

// "in chat: <text>" and the like, without the recipient.
std::string DescribeTextMsg(const TextMsg& message);
// "on HUD (channel 1 at 0.03,0.10, white, fade 0.0/1.0 s, hold 5.0 s): a | b"
std::string DescribeHudText(const HudText& hud);
// The first printf directive in `text` that the client would expand beyond
// `parameters` string arguments ("%s" each); "%%" is none. Empty when none.
std::string ExpandedDirective(std::string_view text, int parameters);

// Newlines become " | ", a final newline is dropped.
std::string OneLine(std::string_view text);

}  // namespace sim
