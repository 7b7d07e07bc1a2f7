// Finding values in an opened document: its base object, and the value at a
// dotted key path, tried first where the document's shape puts each key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/assess/json_reader.h"

namespace quillmar {

// The base object of a parsed document: the root's "data" when that is an
// object with "device" (an outer object), else the root; null when the
// root is not an object. The shape check, the signals and the keys all
// read this one.
const JsonValue* documentBase(const JsonDocument& doc);

// Whether value is an object that holds "device": a base object.
bool holdsBaseObject(const JsonDocument& doc, const JsonValue* value);

// A dotted key path with the position each key has in a document the
// library made, so that finding it costs no search there.
struct KeyPathSteps {
  std::vector<std::string> keys;
  std::vector<std::size_t> positions;  // kNoPosition where the shape fixes none
};

inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

KeyPathSteps keyPathSteps(std::string_view path);

// The value at the path from the base object, or null.
const JsonValue* findPath(const JsonDocument& doc, const JsonValue* base,
                          const KeyPathSteps& steps);

// A fixed set of key paths, each with the id of the path less its last key,
// so that the paths of a document can share the search of their prefixes.
class KnownPaths {
 public:
  // The id of path, added with its prefixes when new.
  std::size_t add(std::string_view path);
  std::size_t size() const { return steps_.size(); }
  const KeyPathSteps& steps(std::size_t id) const { return steps_[id]; }
  // kNoPosition when the path is one key of the base object.
  std::size_t prefix(std::size_t id) const { return prefixes_[id]; }

 private:
  std::vector<std::string> paths_;
  std::vector<KeyPathSteps> steps_;
  std::vector<std::size_t> prefixes_;
};

// The values of one document at known paths, each path searched once;
// the same values as findPath.
class PathFinder {
 public:
  PathFinder(const KnownPaths& paths, const JsonDocument& doc, const JsonValue* base)
      : paths_(paths), doc_(doc), base_(base), found_(paths.size()), done_(paths.size()) {}

  const JsonValue* find(std::size_t id);

 private:
  const KnownPaths& paths_;
  const JsonDocument& doc_;
  const JsonValue* base_;
  std::vector<const JsonValue*> found_;
  std::vector<unsigned char> done_;
};

}  // namespace quillmar
