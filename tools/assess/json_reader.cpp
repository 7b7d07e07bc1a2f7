#include "tools/assess/json_reader.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace quillmar {
namespace {

// Objects with more members than this get a table of their keys, to find
// repeats and members without comparing every pair.
constexpr std::uint32_t kLinearKeyCheck = 8;
// The reader recurses once per level: a deeper bound than this is not taken.
constexpr std::size_t kHardMaxDepth = 256;

// Bytes that stand for themselves inside a string: printable ASCII but the
// quote and the backslash.
constexpr std::array<bool, 256> plainBytes() {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}
constexpr std::array<bool, 256> kPlain = plainBytes();

// True when none of the eight bytes is a quote, a backslash, a control
// character or past ASCII.
bool plainWord(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below = (word - kOnes * 0x20) & ~word & kHighs;  // a byte < 0x20
  const std::uint64_t special =
      zeroByte(word ^ (kOnes * '"')) | zeroByte(word ^ (kOnes * '\\')) | (word & kHighs) | below;
  return special == 0;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xc0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t low = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    low = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  std::uint32_t code = lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3f);
  }
  if (code < low || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

// The process's key for member hashes, drawn once from the OS: without it
// a sender could pick names that all fall in one slot of a table.
struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

HashKey drawHashKey() {
  std::uint64_t words[2] = {0, 0};
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(words);
  while (got < sizeof words) {
    const ssize_t n = getrandom(bytes + got, sizeof words - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::abort();  // no kernel randomness: no safe table either
    }
  }
  return {words[0], words[1]};
}

const HashKey& hashKey() {
  static const HashKey kKey = drawHashKey();
  return kKey;
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13) ^ v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotl(v1, 17) ^ v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// SipHash-1-3 under the process's key. The words are read in the host's
// byte order: the hash only has to be unpredictable, not portable.
std::uint64_t sipHash13(std::string_view data, const HashKey& key) {
  SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
             key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const std::size_t whole = data.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    std::memcpy(&m, data.data() + i, sizeof m);
    s.absorb(m);
  }
  std::uint64_t last = std::uint64_t{data.size() & 0xff} << 56;
  for (std::size_t i = whole; i < data.size(); ++i)
    last |= std::uint64_t{static_cast<unsigned char>(data[i])} << (8 * (i - whole));
  s.absorb(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Unkeyed 64-bit FNV-1a: fast for short names, but a sender can choose
// names that collide under it.
std::size_t fastHash(std::string_view key) {
  std::size_t hash = 14695981039346656037ull;
  for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// A table is filled with the fast hash, and again with the keyed one when
// that takes more probes than this a member: a fair hash at the tables'
// load of at most a half takes about one.
constexpr std::size_t kProbesPerMember = 8;

std::size_t slotHash(std::string_view key, bool keyed);

// The size of the key table of an object of count members, a power of two.
std::size_t slotCount(std::uint32_t count) {
  std::size_t size = 16;
  while (size < 2 * static_cast<std::size_t>(count)) size *= 2;
  return size;
}

}  // namespace

std::size_t memberNameHash(std::string_view name) {
  return static_cast<std::size_t>(sipHash13(name, hashKey()));
}

namespace {

std::size_t slotHash(std::string_view key, bool keyed) {
  return keyed ? memberNameHash(key) : fastHash(key);
}

}  // namespace

const char* jsonTypeName(JsonType type) {
  switch (type) {
    case JsonType::kNull:
      return "null";
    case JsonType::kFalse:
    case JsonType::kTrue:
      return "boolean";
    case JsonType::kNumber:
      return "number";
    case JsonType::kString:
      return "string";
    case JsonType::kArray:
      return "array";
    case JsonType::kObject:
      return "object";
  }
  return "value";
}

class JsonDocument::Parser {
 public:
  Parser(JsonDocument* doc, std::string_view text, const JsonLimits& limits)
      : doc_(doc), text_(text), limits_(limits) {
    if (limits_.maxDepth > kHardMaxDepth) limits_.maxDepth = kHardMaxDepth;
  }

  bool run() {
    skipSpace();
    if (!parseValue(0)) return false;
    skipSpace();
    if (pos_ != text_.size()) return fail("text after the JSON value");
    return true;
  }

 private:
  bool fail(const std::string& why) {
    doc_->error_ = why + " at byte " + std::to_string(pos_);
    return false;
  }

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Adds a value and returns its index, or kNoValue past the bound.
  std::uint32_t add(JsonType type) {
    if (doc_->values_.size() >= limits_.maxValues) return kNoValue;
    doc_->values_.emplace_back().type = type;
    return static_cast<std::uint32_t>(doc_->values_.size() - 1);
  }

  bool parseValue(std::size_t depth) {
    if (pos_ >= text_.size()) return fail("unexpected end of text");
    const char c = text_[pos_];
    if (c == '{' || c == '[') {
      if (depth >= limits_.maxDepth) {
        return fail("nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
      }
      return c == '{' ? parseObject(depth + 1) : parseArray(depth + 1);
    }
    if (c == '"') {
      const std::uint32_t index = add(JsonType::kString);
      if (index == kNoValue) return tooMany();
      std::string_view decoded;
      if (!parseString(&decoded)) return false;
      doc_->values_[index].text = decoded;
      return true;
    }
    if (c == '-' || isDigit(c)) return parseNumber();
    JsonType type = JsonType::kNull;
    if (take("true")) {
      type = JsonType::kTrue;
    } else if (take("false")) {
      type = JsonType::kFalse;
    } else if (!take("null")) {
      return fail("not a JSON value");
    }
    return add(type) != kNoValue || tooMany();
  }

  bool tooMany() { return fail("more than " + std::to_string(limits_.maxValues) + " values"); }

  bool parseNumber() {
    const std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail("bad number");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return fail("bad number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return fail("bad number");
    }
    const std::uint32_t index = add(JsonType::kNumber);
    if (index == kNoValue) return tooMany();
    doc_->values_[index].text = text_.substr(start, pos_ - start);
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  // Reads four hex digits after "\u".
  bool hex4(std::uint32_t* code) {
    if (pos_ + 4 > text_.size()) return false;
    *code = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = hexValue(text_[pos_ + k]);
      if (v < 0) return false;
      *code = (*code << 4) | static_cast<std::uint32_t>(v);
    }
    pos_ += 4;
    return true;
  }

  // A \u escape, a surrogate pair joined. A lone surrogate is no
  // character: readers that replace it would make different texts equal.
  bool unicodeEscape(std::string* out) {
    std::uint32_t code = 0;
    if (!hex4(&code)) return fail("bad \\u escape");
    if (code >= 0xdc00 && code <= 0xdfff) return fail("lone surrogate in a \\u escape");
    if (code >= 0xd800 && code <= 0xdbff) {
      std::uint32_t low = 0;
      if (text_.substr(pos_, 2) != "\\u") return fail("lone surrogate in a \\u escape");
      pos_ += 2;
      if (!hex4(&low)) return fail("bad \\u escape");
      if (low < 0xdc00 || low > 0xdfff) return fail("lone surrogate in a \\u escape");
      code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
    }
    appendUtf8(code, out);
    return true;
  }

  bool escape(std::string* out) {
    if (pos_ >= text_.size()) return fail("unexpected end of text");
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out->push_back(c);
        return true;
      case 'b':
        out->push_back('\b');
        return true;
      case 'f':
        out->push_back('\f');
        return true;
      case 'n':
        out->push_back('\n');
        return true;
      case 'r':
        out->push_back('\r');
        return true;
      case 't':
        out->push_back('\t');
        return true;
      case 'u':
        return unicodeEscape(out);
      default:
        --pos_;
        return fail("bad escape");
    }
  }

  // Plain ASCII, eight bytes at a time where it can; copied to out when
  // not null.
  void skipPlain(std::string* out) {
    const std::size_t from = pos_;
    while (pos_ + 8 <= text_.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text_.data() + pos_, sizeof word);
      if (!plainWord(word)) break;
      pos_ += 8;
    }
    while (pos_ < text_.size() && kPlain[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    if (out != nullptr && pos_ > from) out->append(text_.substr(from, pos_ - from));
  }

  // A character of two to four bytes at pos_, copied to out when not null.
  bool multiByte(std::string* out) {
    const std::size_t length = utf8SequenceLength(text_, pos_);
    if (length == 0) return fail("not UTF-8");
    if (out != nullptr) out->append(text_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  // Copies the string's text so far, from start, to the decoded text at
  // its first escape; the place where it begins there.
  std::size_t startDecoding(std::size_t start) {
    std::string& decoded = doc_->decoded_;
    // Reserved whole before the first view into it, so views stay put.
    if (decoded.capacity() < text_.size()) decoded.reserve(text_.size());
    const std::size_t at = decoded.size();
    decoded.append(text_.substr(start, pos_ - start));
    return at;
  }

  // The string at pos_: a view into the text when it has no escape, else
  // into the document's decoded text.
  bool parseString(std::string_view* result) {
    ++pos_;
    const std::size_t start = pos_;
    bool escaped = false;
    std::size_t decodedStart = 0;
    std::string& decoded = doc_->decoded_;
    while (true) {
      skipPlain(escaped ? &decoded : nullptr);
      if (pos_ >= text_.size()) return fail("unterminated string");
      const char c = text_[pos_];
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"') break;
      if (byte < 0x20) return fail("control character in a string");
      if (c == '\\') {
        if (!escaped) {
          escaped = true;
          decodedStart = startDecoding(start);
        }
        ++pos_;
        if (!escape(&decoded)) return false;
        continue;
      }
      if (!multiByte(escaped ? &decoded : nullptr)) return false;
    }
    *result = escaped ? std::string_view(decoded).substr(decodedStart)
                      : text_.substr(start, pos_ - start);
    ++pos_;
    return true;
  }

  // Links child as the last child of parent; *last is the previous one.
  void link(std::uint32_t parent, std::uint32_t child, std::uint32_t* last) {
    std::vector<JsonValue>& values = doc_->values_;
    if (*last == kNoValue) {
      values[parent].firstChild = child;
    } else {
      values[*last].nextSibling = child;
    }
    *last = child;
    ++values[parent].childCount;
  }

  bool parseArray(std::size_t depth) {
    const std::uint32_t index = add(JsonType::kArray);
    if (index == kNoValue) return tooMany();
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    std::uint32_t last = kNoValue;
    while (true) {
      skipSpace();
      const auto child = static_cast<std::uint32_t>(doc_->values_.size());
      if (!parseValue(depth)) return false;
      link(index, child, &last);
      skipSpace();
      if (pos_ >= text_.size()) return fail("unterminated array");
      const char c = text_[pos_++];
      if (c == ']') return true;
      if (c != ',') return fail("expected , or ] in an array");
    }
  }

  bool parseObject(std::size_t depth) {
    const std::uint32_t index = add(JsonType::kObject);
    if (index == kNoValue) return tooMany();
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    std::uint32_t last = kNoValue;
    const std::size_t mark = open_.size();
    while (true) {
      skipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected a member name");
      std::string_view key;
      if (!parseString(&key)) return false;
      skipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') return fail("expected :");
      ++pos_;
      skipSpace();
      path_.push_back(key);
      const auto child = static_cast<std::uint32_t>(doc_->values_.size());
      const bool parsed = parseValue(depth);
      path_.pop_back();
      if (!parsed) return false;
      doc_->values_[child].key = key;
      link(index, child, &last);
      open_.push_back(child);
      skipSpace();
      if (pos_ >= text_.size()) return fail("unterminated object");
      const char c = text_[pos_++];
      if (c == '}') {
        closeObject(index, mark);
        return true;
      }
      if (c != ',') return fail("expected , or } in an object");
    }
  }

  // Lays the object's children out for childAt, and records each key that
  // occurs more than once in it.
  // open_ holds the object's children from mark on.
  void closeObject(std::uint32_t object, std::size_t mark) {
    std::vector<JsonValue>& values = doc_->values_;
    std::vector<std::uint32_t>& children = doc_->children_;
    const std::size_t start = children.size();
    values[object].childrenStart = static_cast<std::uint32_t>(start);
    children.insert(children.end(), open_.begin() + static_cast<std::ptrdiff_t>(mark), open_.end());
    open_.resize(mark);
    const std::uint32_t count = values[object].childCount;
    if (count < 2) return;
    if (count <= kLinearKeyCheck) {
      for (std::size_t i = start + 1; i < start + count; ++i) {
        const std::string_view key = values[children[i]].key;
        std::size_t earlier = 0;
        for (std::size_t j = start; j < i; ++j)
          earlier += sameKey(values[children[j]].key, key) ? 1 : 0;
        if (earlier == 1) noteRepeat(key);
      }
      return;
    }
    const std::size_t size = slotCount(count);
    std::vector<std::uint32_t>& table = doc_->slots_;
    values[object].slotsStart = static_cast<std::uint32_t>(table.size());
    table.resize(table.size() + size, kNoValue);
    std::uint32_t* slots = table.data() + values[object].slotsStart;
    if (!fillSlots(values[object], slots, size)) {
      std::fill(slots, slots + size, kNoValue);
      values[object].keyedSlots = true;
      fillSlots(values[object], slots, size);
    }
    for (const std::uint32_t i : repeats_) {
      if (repeated_.insert(values[i].key).second) noteRepeat(values[i].key);
    }
    repeated_.clear();
  }

  // Enters the object's children in its table of slots, the repeats of a
  // key in repeats_. False when the fast hash takes more probes than a fair
  // one would: names chosen to collide, for the keyed hash to take.
  bool fillSlots(const JsonValue& object, std::uint32_t* slots, std::size_t size) {
    const std::vector<JsonValue>& values = doc_->values_;
    const std::size_t budget = kProbesPerMember * object.childCount;
    std::size_t probes = 0;
    repeats_.clear();
    for (std::uint32_t i = object.firstChild; i != kNoValue; i = values[i].nextSibling) {
      const std::string_view key = values[i].key;
      std::size_t slot = slotHash(key, object.keyedSlots) & (size - 1);
      while (slots[slot] != kNoValue && !sameKey(values[slots[slot]].key, key)) {
        slot = (slot + 1) & (size - 1);
        if (++probes > budget && !object.keyedSlots) return false;
      }
      if (slots[slot] == kNoValue) {
        slots[slot] = i;
      } else {
        repeats_.push_back(i);
      }
    }
    return true;
  }

  void noteRepeat(std::string_view key) {
    ++doc_->duplicateKeyCount_;
    if (doc_->duplicateKeys_.size() >= kMaxRepeatPaths) return;
    std::string path;
    for (std::string_view part : path_) appendPathName(part, &path);
    appendPathName(key, &path);
    doc_->duplicateKeys_.push_back(std::move(path));
  }

  JsonDocument* doc_;
  std::string_view text_;
  JsonLimits limits_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> path_;
  std::vector<std::uint32_t> open_;      // the children of the objects being read
  std::vector<std::uint32_t> repeats_;   // the object's values whose key came before
  std::set<std::string_view> repeated_;  // keys of the object just closed already reported
};

bool JsonDocument::parse(std::string_view text, const JsonLimits& limits) {
  values_.clear();
  children_.clear();
  slots_.clear();
  decoded_.clear();
  error_.clear();
  duplicateKeys_.clear();
  duplicateKeyCount_ = 0;
  if (text.size() > limits.maxBytes) {
    error_ = "larger than " + std::to_string(limits.maxBytes) + " bytes";
    return false;
  }
  values_.reserve(std::min(text.size() / 8 + 16, limits.maxValues));
  children_.reserve(values_.capacity());
  slots_.reserve(values_.capacity());
  Parser parser(this, text, limits);
  if (parser.run()) return true;
  values_.clear();
  return false;
}

const JsonValue* JsonDocument::member(const JsonValue* object, std::string_view key) const {
  if (object == nullptr || object->type != JsonType::kObject || object->childCount == 0) {
    return nullptr;
  }
  if (object->slotsStart != kNoValue) {
    const std::uint32_t* slots = slots_.data() + object->slotsStart;
    const std::size_t mask = slotCount(object->childCount) - 1;
    for (std::size_t slot = slotHash(key, object->keyedSlots) & mask; slots[slot] != kNoValue;
         slot = (slot + 1) & mask) {
      if (sameKey(values_[slots[slot]].key, key)) return &values_[slots[slot]];
    }
    return nullptr;
  }
  const std::uint32_t* children = children_.data() + object->childrenStart;
  for (std::uint32_t i = 0; i < object->childCount; ++i) {
    const JsonValue& child = values_[children[i]];
    if (sameKey(child.key, key)) return &child;
  }
  return nullptr;
}

const JsonValue* JsonDocument::find(const JsonValue* value, std::string_view path) const {
  while (value != nullptr && !path.empty()) {
    const std::size_t dot = path.find('.');
    value = member(value, path.substr(0, dot));
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return value;
}

namespace {

// The length of text's longest prefix of at most max bytes that ends on a
// character's boundary.
std::size_t boundaryAtOrBefore(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return cut;
}

constexpr std::string_view kEllipsis = "...";

}  // namespace

void cutText(std::string* text, std::size_t max) {
  if (text->size() <= max) return;
  text->resize(boundaryAtOrBefore(*text, max));
  text->append(kEllipsis);
}

void appendPathName(std::string_view name, std::string* path) {
  if (path->size() >= kMaxPathText) {  // the names after it are left out
    const std::string_view written = *path;
    if (written.substr(written.size() - std::min(written.size(), kEllipsis.size())) != kEllipsis)
      path->append(kEllipsis);
    return;
  }
  if (!path->empty()) path->push_back('.');
  const std::size_t room = kMaxPathText - std::min(path->size(), kMaxPathText);
  const std::size_t keep = boundaryAtOrBefore(name, std::min(kMaxPathName, room));
  path->append(name.substr(0, keep));
  if (keep < name.size()) path->append(kEllipsis);
}

bool jsonString(const JsonValue* value, std::string_view* out) {
  if (value == nullptr || value->type != JsonType::kString) return false;
  *out = value->text;
  return true;
}

void appendJsonEscaped(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (std::size_t byte = 0x20; byte < 256; ++byte) plain[byte] = true;
    plain['"'] = plain['\\'] = plain[0x7f] = false;
    return plain;
  }();
  while (!text.empty()) {
    // Runs of bytes that need no escape go in whole.
    std::size_t run = 0;
    while (run < text.size() && kPlain[static_cast<unsigned char>(text[run])]) ++run;
    out->append(text.data(), run);
    text.remove_prefix(run);
    if (text.empty()) break;
    const char c = text[0];
    text.remove_prefix(1);
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\r') {
      out->append("\\r");
    } else if (c == '\t') {
      out->append("\\t");
    } else if (byte < 0x20 || byte == 0x7f) {
      out->append("\\u00");
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0xf]);
    }
  }
}

}  // namespace quillmar
