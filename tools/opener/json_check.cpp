#include "tools/opener/json_check.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A byte that stands for itself inside a JSON string.
bool isPlainStringByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks the text once. Containers are kept on a stack of their opening
// characters, not by recursion, so no nesting can exhaust the call stack.
class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  DocumentCheck run() {
    skipSpace();
    const bool object = peek() == '{';
    bool more = true;  // a value must come next
    while (more || !stack_.empty()) {
      if (!(more ? beginValue(&more) : afterValue(&more))) return DocumentCheck::kNotJson;
    }
    skipSpace();
    if (at_ != text_.size()) return DocumentCheck::kNotJson;
    if (!object) return DocumentCheck::kNotObject;
    return errorMember_ ? DocumentCheck::kErrorMember : DocumentCheck::kGood;
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // A scalar, or the opening of a container (with the name of its first
  // member); *more says a value must follow.
  bool beginValue(bool* more) {
    skipSpace();
    const char c = peek();
    *more = false;
    if (c != '{' && c != '[') return scalar();
    ++at_;
    stack_.push_back(c);
    skipSpace();
    if (peek() == (c == '{' ? '}' : ']')) {
      ++at_;
      stack_.pop_back();
      return true;
    }
    *more = true;
    return c == '[' || member();
  }

  // What follows a value inside a container: its end, or a comma and the
  // next element; *more says a value must follow.
  bool afterValue(bool* more) {
    skipSpace();
    *more = false;
    const char open = stack_.back();
    if (peek() == (open == '{' ? '}' : ']')) {
      ++at_;
      stack_.pop_back();
      return true;
    }
    if (peek() != ',') return false;
    ++at_;
    *more = true;
    return open == '[' || member();
  }

  // A member's name and its colon; the value follows. Notes a top-level
  // member named "error".
  bool member() {
    skipSpace();
    std::string name;
    if (!string(&name)) return false;
    if (stack_.size() == 1 && name == "error") errorMember_ = true;
    skipSpace();
    if (peek() != ':') return false;
    ++at_;
    return true;
  }

  bool scalar() {
    const char c = peek();
    if (c == '"') return string(nullptr);
    if (c == '-' || isDigit(c)) return number();
    return literal("true") || literal("false") || literal("null");
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t start = at_;
    while (isDigit(peek())) ++at_;
    return at_ > start;
  }

  bool number() {
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
    }
    return true;
  }

  // A string; *name, when given, gets its ASCII characters with the escapes
  // undone (any other character stands as 0x80: enough to compare names).
  bool string(std::string* name) {
    if (peek() != '"') return false;
    ++at_;
    for (;;) {
      // Runs of plain ASCII, which is most of a document, in one tight loop.
      if (name == nullptr) {
        while (at_ < text_.size() && isPlainStringByte(text_[at_])) ++at_;
      }
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '"') {
        ++at_;
        return true;
      }
      if (!character(name)) return false;
    }
  }

  // One character of a string other than its closing quote.
  bool character(std::string* name) {
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c < 0x20) return false;
    if (c == '\\') return escape(name);
    if (c >= 0x80) {
      if (!utf8Sequence()) return false;
      if (name) name->push_back('\x80');
      return true;
    }
    ++at_;
    if (name) name->push_back(static_cast<char>(c));
    return true;
  }

  bool escape(std::string* name) {
    ++at_;
    const char c = peek();
    static constexpr char kSimple[] = "\"\\/bfnrt";
    static constexpr char kMeaning[] = "\"\\/\b\f\n\r\t";
    for (std::size_t i = 0; i + 1 < sizeof kSimple; ++i) {
      if (c == kSimple[i]) {
        ++at_;
        if (name) name->push_back(kMeaning[i]);
        return true;
      }
    }
    if (c != 'u') return false;
    ++at_;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(peek());
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
      ++at_;
    }
    if (name) name->push_back(value < 0x80 ? static_cast<char>(value) : '\x80');
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes: no overlong form,
  // no surrogate, nothing past U+10FFFF.
  bool utf8Sequence() {
    const auto lead = static_cast<unsigned char>(text_[at_]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07u;
    } else {
      return false;
    }
    if (text_.size() - at_ < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text_[at_ + i]);
      if ((next & 0xC0) != 0x80) return false;
      value = value << 6 | (next & 0x3Fu);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    at_ += length;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<char> stack_;
  bool errorMember_ = false;
};

}  // namespace

DocumentCheck checkDocument(std::string_view text) { return Checker(text).run(); }

const char* documentCheckName(DocumentCheck check) {
  switch (check) {
    case DocumentCheck::kGood:
      return "a JSON object";
    case DocumentCheck::kNotJson:
      return "document is not JSON";
    case DocumentCheck::kNotObject:
      return "document is not a JSON object";
    case DocumentCheck::kErrorMember:
      return "document has a top-level \"error\" member";
  }
  return "unknown";
}

}  // namespace quillmar
