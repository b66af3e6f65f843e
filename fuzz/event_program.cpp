/*
 * Converts between fuzz bytes and event programs. Decode reads two setup bytes, then events until
 * the data or the event limit runs out; Encode writes the same layout. Both consult the kOps
 * table, which says which operands follow each operation byte, so they agree as long as they test
 * the field bits in the same order. Reader and Writer hold the operand formats: one byte for
 * common values, an escape byte and a longer form for the rest.
 */
#include "fuzz/event_program.h"

#include <cmath>
#include <cstring>

namespace fuzz {

namespace {

// Bits of OpInfo::fields. Operands are stored in this order, lowest bit first.
enum Field : unsigned {
  kPlayer = 1,
  kMode = 2,
  kTarget = 4,
  kNumber = 8,
  kValues = 16,
  kText = 32,
  kText2 = 64,
};

struct OpInfo {
  const char* name;
  unsigned fields;
};

// Indexed by the operation's value, so the rows must stand in the order of Op. The assertion below
// checks the count alone: two swapped rows would still compile and give both operations the wrong
// operands.
constexpr OpInfo kOps[] = {
    {"join", kMode | kText | kText2},
    {"bot", kText},
    {"leave", kPlayer},
    {"setinfo", kPlayer | kMode | kText | kText2},
    {"cvar", kMode | kText | kText2},
    {"cmd", kPlayer | kMode | kTarget | kNumber | kText},
    {"frames", kNumber},
    {"buttons", kPlayer | kNumber},
    {"jump", kPlayer | kMode},
    {"set", kPlayer | kMode | kNumber | kValues},
    {"level start", kMode | kText},
    {"level end", 0},
    {"level change", kMode | kText},
    {"load", 0},
    {"unload", 0},
    {"deathmatch", kMode},
    {"packets-every", kNumber},
    {"packets", kPlayer},
    {"spawn", kMode | kTarget | kValues | kText | kText2},
    {"wait", kValues},
    {"frametime", kValues},
    {"dump", kMode},
    {"crowd", kMode | kNumber},
    {"kill", kPlayer},
    {"restart", 0},
    {"camera", kPlayer | kMode},
    {"spectate", kPlayer},
    {"team", kPlayer | kMode | kNumber},
    {"fade", kMode},
    {"otherview", kPlayer | kMode | kTarget},
    {"edicts", kMode | kNumber},
};
static_assert(sizeof kOps / sizeof kOps[0] == static_cast<std::size_t>(Op::kOpCount),
              "one entry per operation");

constexpr int kMaxClients = 40;

// A length byte from 0xF0 on asks for a long text made of one repeated
// piece: the lengths around every limit the plugin and the engine have.
constexpr std::size_t kLongLengths[] = {127, 128, 189, 190,  191,  192,  255,  256,
                                        300, 511, 512, 1023, 1024, 4096, 16384};
constexpr std::uint8_t kFirstLong = 0xF0;
constexpr std::uint8_t kExplicitLength = 0xFF;
static_assert(kFirstLong + sizeof kLongLengths / sizeof kLongLengths[0] == kExplicitLength,
              "the long forms end where the explicit length begins");
const char* const kHostilePieces[] = {"%s", "%n", "%d%x", "\\", "\"", "#", ";", " ", "\xff", "\n"};

// One byte for the common small values, 0xFF and four bytes for the rest.
constexpr std::uint8_t kWide = 0xFF;
// Bytes 0 to 254 stand for -16 to 238; byte 17, for example, is 1.
constexpr int kSmallNumberBias = 16;
// Bytes 0 to 254 stand for -512 to 504 in steps of 4; byte 129 is 4.0.
constexpr float kSmallFloatStep = 4.0f;
constexpr int kSmallFloatBias = 128;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool atEnd() const { return pos_ >= size_; }
  // Past the end every byte reads as zero.
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return w;
  }
  std::int32_t number() {
    const std::uint8_t b = byte();
    if (b != kWide) return b - kSmallNumberBias;
    return static_cast<std::int32_t>(word());
  }
  // The wide form takes any bit pattern, so NaN, infinities and negative zero can reach an event.
  float real() {
    const std::uint8_t b = byte();
    if (b != kWide) return static_cast<float>(b - kSmallFloatBias) * kSmallFloatStep;
    const std::uint32_t w = word();
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
  }
  std::string text() {
    const std::uint8_t length = byte();
    if (length < kFirstLong) return raw(length);
    if (length == kExplicitLength) {
      const std::size_t wide = byte() | static_cast<std::size_t>(byte()) << 8;
      return raw(wide);
    }
    const std::size_t size = kLongLengths[length - kFirstLong];
    const std::uint8_t fill = byte();
    // A printable fill byte is itself repeated; any other picks a piece by remainder, so 0 gives
    // "%s".
    std::string piece = fill > ' ' && fill < 0x7f
                            ? std::string(1, static_cast<char>(fill))
                            : kHostilePieces[fill % (sizeof kHostilePieces / sizeof(char*))];
    std::string out;
    while (out.size() < size) out += piece;
    // Whole pieces may overshoot: for length 127, "%s" grows to 128 and is cut, which leaves a
    // lone '%' at the end.
    out.resize(size);
    return out;
  }

 private:
  // Text is cut short at the end of the data, not padded with zeros as single bytes are.
  std::string raw(std::size_t length) {
    const std::size_t available = pos_ < size_ ? size_ - pos_ : 0;
    const std::size_t n = length < available ? length : available;
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class Writer {
 public:
  void byte(std::uint8_t b) { out_.push_back(b); }
  void word(std::uint32_t w) {
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  void number(std::int32_t n) {
    // 238 is the last short value: 239 would become 255, the escape byte.
    if (n >= -kSmallNumberBias && n < kWide - kSmallNumberBias) {
      byte(static_cast<std::uint8_t>(n + kSmallNumberBias));
      return;
    }
    byte(kWide);
    word(static_cast<std::uint32_t>(n));
  }
  void real(float f) {
    for (int b = 0; b < kWide; ++b) {
      const float small = static_cast<float>(b - kSmallFloatBias) * kSmallFloatStep;
      // NaN equals nothing and so takes the wide form. Negative zero compares equal to zero, whose
      // short byte would lose the sign, so it is sent wide as well.
      if (small == f && !(f == 0.0f && std::signbit(f))) {
        byte(static_cast<std::uint8_t>(b));
        return;
      }
    }
    byte(kWide);
    std::uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    word(w);
  }
  void text(const std::string& s) {
    if (s.size() < kFirstLong) {
      byte(static_cast<std::uint8_t>(s.size()));
    } else {
      // The repeated forms are not written: texts of 240 bytes or more go out in full behind a
      // two-byte length, cut at 65535.
      const std::size_t n = s.size() < 0xFFFF ? s.size() : 0xFFFF;
      byte(kExplicitLength);
      byte(static_cast<std::uint8_t>(n & 0xFF));
      byte(static_cast<std::uint8_t>(n >> 8));
      out_.insert(out_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
      return;
    }
    out_.insert(out_.end(), s.begin(), s.end());
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Flags byte of the setup.
constexpr std::uint8_t kNoAutoStart = 1;
// Both low bits are negative switches, so a zero flags byte starts the plugin and turns deathmatch
// on.
constexpr std::uint8_t kNoDeathmatch = 2;
constexpr int kPacketShift = 2;
constexpr int kTextMsgShift = 4;
constexpr std::uint8_t kCounterStrike = 128;
// Two bits choose the packet interval; 0 builds a packet every frame.
constexpr int kPacketIntervals[] = {1, 2, 3, 0};

}  // namespace

const char* OpName(Op op) {
  const auto i = static_cast<std::size_t>(op);
  return i < static_cast<std::size_t>(Op::kOpCount) ? kOps[i].name : "?";
}

Program Decode(const std::uint8_t* data, std::size_t size, std::size_t maxEvents) {
  Reader in(data, size);
  Program program;
  Setup& setup = program.setup;
  const std::uint8_t first = in.byte();
  // Six bits hold 0 to 63 but there are 40 counts, so the high values wrap: 63 gives 24.
  setup.maxClients = 1 + (first & 63) % kMaxClients;
  setup.xash3d = (first & 64) != 0;
  setup.metamodR = (first & 128) != 0;
  const std::uint8_t flags = in.byte();
  setup.autoStart = (flags & kNoAutoStart) == 0;
  setup.deathmatch = (flags & kNoDeathmatch) == 0;
  setup.packetEvery = kPacketIntervals[(flags >> kPacketShift) & 3];
  setup.textMsgAfterFrames = (flags >> kTextMsgShift) & 7;
  setup.cstrike = (flags & kCounterStrike) != 0;

  while (!in.atEnd() && program.events.size() < maxEvents) {
    Event e;
    // With 31 operations, byte 33 becomes 2, a Leave.
    e.op = static_cast<Op>(in.byte() % static_cast<std::uint8_t>(Op::kOpCount));
    const unsigned fields = kOps[static_cast<std::size_t>(e.op)].fields;
    if (fields & kPlayer) e.player = in.byte();
    if (fields & kMode) e.mode = in.byte();
    if (fields & kTarget) e.target = in.byte();
    if (fields & kNumber) e.number = in.number();
    if (fields & kValues) {
      // All three are stored, even for operations that use just the first.
      for (float& v : e.values) v = in.real();
    }
    if (fields & kText) e.text = in.text();
    if (fields & kText2) e.text2 = in.text();
    program.events.push_back(std::move(e));
  }
  return program;
}

std::vector<std::uint8_t> Encode(const Program& program) {
  Writer out;
  const Setup& setup = program.setup;
  const int clients = setup.maxClients < 1             ? 1
                      : setup.maxClients > kMaxClients ? kMaxClients
                                                       : setup.maxClients;
  out.byte(static_cast<std::uint8_t>((clients - 1) | (setup.xash3d ? 64 : 0) |
                                     (setup.metamodR ? 128 : 0)));
  // Searches the first three intervals; 0 and any value not in the table end at index 3, which
  // decodes to 0.
  int packets = 0;
  while (packets < 3 && kPacketIntervals[packets] != setup.packetEvery) ++packets;
  std::uint8_t flags = static_cast<std::uint8_t>(packets << kPacketShift);
  if (!setup.autoStart) flags |= kNoAutoStart;
  if (!setup.deathmatch) flags |= kNoDeathmatch;
  // The mask keeps a larger count from spilling into the Counter-Strike bit.
  flags |= static_cast<std::uint8_t>((setup.textMsgAfterFrames & 7) << kTextMsgShift);
  if (setup.cstrike) flags |= kCounterStrike;
  out.byte(flags);

  for (const Event& e : program.events) {
    out.byte(static_cast<std::uint8_t>(e.op));
    // The operation indexes the table unchecked, so it must be below kOpCount.
    const unsigned fields = kOps[static_cast<std::size_t>(e.op)].fields;
    if (fields & kPlayer) out.byte(e.player);
    if (fields & kMode) out.byte(e.mode);
    if (fields & kTarget) out.byte(e.target);
    if (fields & kNumber) out.number(e.number);
    if (fields & kValues) {
      for (float v : e.values) out.real(v);
    }
    if (fields & kText) out.text(e.text);
    if (fields & kText2) out.text(e.text2);
  }
  return out.take();
}

}  // namespace fuzz
