// quillmar-reader-bench [--seconds S]: the assessor's JSON reader against
// simdjson's DOM parser (Debian's libsimdjson) under the same bounds, in
// turn on one thread (A B A B, medians), on documents of the document's own
// shape and on one large document: each with a reader kept from one document
// to the next and with a new one for each, and simdjson's tree alone.
//
// Both sides end with what the assessment needs: every value as a record
// with its key and decoded text, each object's children in order and a
// table of its keys, repeated keys found, values counted against the bound.
// simdjson checks the size, the depth (its parser's max_depth) and UTF-8 and
// decodes the strings; the rest is the walk over its tree below.
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/alternation.h"
#include "bench/assess/shaped_documents.h"
#include "tools/assess/json_reader.h"

namespace {

using quillmar::JsonLimits;
using quillmar::JsonType;
using quillmar::JsonValue;
using quillmar::kNoValue;

// The records of one document read through simdjson's tree.
class SimdjsonReader {
 public:
  bool parse(std::string_view text, const JsonLimits& limits) {
    values_.clear();
    children_.clear();
    slots_.clear();
    repeats_ = 0;
    limits_ = limits;
    if (text.size() > limits.maxBytes) return false;
    if ((parser_.capacity() < text.size() || parser_.max_depth() != limits.maxDepth) &&
        parser_.allocate(text.size(), limits.maxDepth) != simdjson::SUCCESS) {
      return false;
    }
    simdjson::dom::element root;
    if (parser_.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return false;
    values_.reserve(text.size() / 8 + 16);
    children_.reserve(values_.capacity());
    slots_.reserve(values_.capacity());
    return add(root, {});
  }

  // simdjson's own work alone: its tree, without the records.
  bool parseOnly(std::string_view text) {
    simdjson::dom::element root;
    return parser_.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS;
  }

  std::size_t repeats() const { return repeats_; }
  std::size_t size() const { return values_.size(); }

 private:
  bool add(simdjson::dom::element element, std::string_view key) {
    if (values_.size() >= limits_.maxValues) return false;
    const auto index = static_cast<std::uint32_t>(values_.size());
    JsonValue& value = values_.emplace_back();
    value.key = key;
    switch (element.type()) {
      case simdjson::dom::element_type::OBJECT:
        value.type = JsonType::kObject;
        return addObject(index, simdjson::dom::object(element));
      case simdjson::dom::element_type::ARRAY:
        value.type = JsonType::kArray;
        return addArray(index, simdjson::dom::array(element));
      case simdjson::dom::element_type::STRING:
        value.type = JsonType::kString;
        value.text = std::string_view(element);
        return true;
      case simdjson::dom::element_type::BOOL:
        value.type = bool(element) ? JsonType::kTrue : JsonType::kFalse;
        return true;
      case simdjson::dom::element_type::NULL_VALUE:
        return true;
      default:
        value.type = JsonType::kNumber;
        return true;
    }
  }

  bool addArray(std::uint32_t index, simdjson::dom::array array) {
    std::uint32_t last = kNoValue;
    for (simdjson::dom::element item : array) {
      const auto child = static_cast<std::uint32_t>(values_.size());
      if (!add(item, {})) return false;
      link(index, child, &last);
    }
    return true;
  }

  bool addObject(std::uint32_t index, simdjson::dom::object object) {
    std::uint32_t last = kNoValue;
    const std::size_t mark = open_.size();
    for (simdjson::dom::key_value_pair member : object) {
      const auto child = static_cast<std::uint32_t>(values_.size());
      if (!add(member.value, member.key)) return false;
      link(index, child, &last);
      open_.push_back(child);
    }
    const std::size_t start = children_.size();
    values_[index].childrenStart = static_cast<std::uint32_t>(start);
    children_.insert(children_.end(), open_.begin() + static_cast<std::ptrdiff_t>(mark),
                     open_.end());
    open_.resize(mark);
    findRepeats(children_.data() + start, children_.size() - start);
    return true;
  }

  // As the assessor's reader does: pairs of a small object, else a table.
  void findRepeats(const std::uint32_t* members, std::size_t count) {
    if (count <= 8) {
      for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (values_[members[i]].key == values_[members[j]].key) {
            ++repeats_;
            break;
          }
        }
      }
      return;
    }
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    const std::size_t start = slots_.size();
    slots_.resize(start + size, kNoValue);
    for (std::size_t m = 0; m < count; ++m) {
      const std::uint32_t member = members[m];
      const std::string_view key = values_[member].key;
      std::size_t slot = quillmar::memberNameHash(key) & (size - 1);
      while (slots_[start + slot] != kNoValue && values_[slots_[start + slot]].key != key) {
        slot = (slot + 1) & (size - 1);
      }
      if (slots_[start + slot] == kNoValue) {
        slots_[start + slot] = member;
      } else {
        ++repeats_;
      }
    }
  }

  void link(std::uint32_t parent, std::uint32_t child, std::uint32_t* last) {
    if (*last == kNoValue) {
      values_[parent].firstChild = child;
    } else {
      values_[*last].nextSibling = child;
    }
    *last = child;
    ++values_[parent].childCount;
  }

  simdjson::dom::parser parser_;
  JsonLimits limits_;
  std::vector<JsonValue> values_;
  std::vector<std::uint32_t> children_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> open_;  // the members of the objects being read
  std::size_t repeats_ = 0;
};

std::string largeDocument() {
  std::string out = R"({"device":{"app":"x"},"unique":{},"list":[)";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) out += ",";
    out += R"({"name":"entry )" + std::to_string(i) + R"(","caf\u00e9":"\u20ac )" +
           std::string(static_cast<std::size_t>(i % 40), 'v') + R"(","n":)" + std::to_string(i) +
           "}";
  }
  return out + "]}";
}

int run(int argc, char** argv) {
  double seconds = 2;
  if (!quillmar::readSecondsOption(argc, argv, "quillmar-reader-bench", &seconds)) return 2;
  std::printf("one thread: reading a document into its values (medians); simdjson %d.%d, %s\n",
              int(simdjson::SIMDJSON_VERSION_MAJOR), int(simdjson::SIMDJSON_VERSION_MINOR),
              simdjson::get_active_implementation()->name().c_str());
  const struct {
    std::size_t size;
    bool checks;
  } kinds[] = {{2048, false}, {3072, true}, {4096, true}, {0, true}};
  const JsonLimits limits;
  for (const auto& kind : kinds) {
    std::vector<std::string> texts;
    for (unsigned i = 0; i < 16; ++i) {
      texts.push_back(kind.size == 0 ? largeDocument()
                                     : quillmar::bench::shapedDocument(kind.size, kind.checks, i));
    }
    quillmar::JsonDocument ours;
    SimdjsonReader theirs;
    for (const std::string& text : texts) {
      if (!ours.parse(text, limits) || !theirs.parse(text, limits) ||
          ours.duplicateKeyCount() != theirs.repeats()) {
        std::fprintf(stderr, "quillmar-reader-bench: a reader refused a document\n");
        return 1;
      }
    }
    std::size_t next = 0;
    std::size_t nextTheirs = 0;
    // A reader kept from one document to the next, and a new one for each
    // (as an assessment makes it).
    const std::vector<double> t = quillmar::alternate(
        {[&] { return ours.parse(texts[next++ % texts.size()], limits); },
         [&] { return theirs.parse(texts[nextTheirs++ % texts.size()], limits); },
         [&] { return quillmar::JsonDocument().parse(texts[next++ % texts.size()], limits); },
         [&] { return SimdjsonReader().parse(texts[nextTheirs++ % texts.size()], limits); },
         [&] { return theirs.parseOnly(texts[nextTheirs++ % texts.size()]); }},
        seconds, kind.size == 0 ? 1 : 64);
    std::printf(
        "  %8zu B documents: kept: ours %8.2f us, simdjson %8.2f us (%.2f); "
        "new: ours %8.2f us, simdjson %8.2f us (%.2f); simdjson's tree alone %8.2f us\n",
        texts[0].size(), 1e6 * t[0], 1e6 * t[1], t[1] / t[0], 1e6 * t[2], 1e6 * t[3], t[3] / t[2],
        1e6 * t[4]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
