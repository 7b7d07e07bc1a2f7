#include "tools/assess/document_paths.h"

#include "tools/assess/document_shape.h"

namespace quillmar {

bool holdsBaseObject(const JsonDocument& doc, const JsonValue* value) {
  return value != nullptr && value->type == JsonType::kObject &&
         doc.member(value, "device") != nullptr;
}

const JsonValue* documentBase(const JsonDocument& doc) {
  const JsonValue* root = doc.root();
  if (root == nullptr || root->type != JsonType::kObject) return nullptr;
  const JsonValue* data = doc.member(root, "data");
  return holdsBaseObject(doc, data) ? data : root;
}

KeyPathSteps keyPathSteps(std::string_view path) {
  KeyPathSteps steps;
  const Shape* shape = &baseShape();
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string key(path.substr(0, dot));
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    std::size_t position = kNoPosition;
    const Shape* next = nullptr;
    if (shape != nullptr) {
      for (std::size_t i = 0; i < shape->members.size(); ++i) {
        if (shape->members[i].key != key) continue;
        position = i;
        next = &shape->members[i].shape;
      }
      for (std::size_t i = 0; i < shape->names.size(); ++i) {
        if (shape->names[i] == key) position = i;
      }
    }
    steps.keys.push_back(key);
    steps.positions.push_back(position);
    shape = next;
  }
  return steps;
}

namespace {

// The member key of value, tried first at the position the shape gives it.
const JsonValue* pathStep(const JsonDocument& doc, const JsonValue& value, const std::string& key,
                          std::size_t position) {
  const JsonValue* child = position == kNoPosition ? nullptr : doc.childAt(value, position);
  return child != nullptr && sameKey(child->key, key) ? child : doc.member(&value, key);
}

}  // namespace

const JsonValue* findPath(const JsonDocument& doc, const JsonValue* base,
                          const KeyPathSteps& steps) {
  const JsonValue* value = base;
  for (std::size_t i = 0; value != nullptr && i < steps.keys.size(); ++i) {
    value = pathStep(doc, *value, steps.keys[i], steps.positions[i]);
  }
  return value;
}

std::size_t KnownPaths::add(std::string_view path) {
  for (std::size_t id = 0; id < paths_.size(); ++id) {
    if (paths_[id] == path) return id;
  }
  const std::size_t dot = path.rfind('.');
  const std::size_t parent = dot == std::string_view::npos ? kNoPosition : add(path.substr(0, dot));
  paths_.emplace_back(path);
  steps_.push_back(keyPathSteps(path));
  prefixes_.push_back(parent);
  return paths_.size() - 1;
}

const JsonValue* PathFinder::find(std::size_t id) {
  if (done_[id] != 0) return found_[id];
  const KeyPathSteps& steps = paths_.steps(id);
  const std::size_t parentId = paths_.prefix(id);
  const JsonValue* parent = parentId == kNoPosition ? base_ : find(parentId);
  if (steps.keys.empty()) {
    found_[id] = base_;
  } else if (parent != nullptr) {
    found_[id] = pathStep(doc_, *parent, steps.keys.back(), steps.positions.back());
  }
  done_[id] = 1;
  return found_[id];
}

}  // namespace quillmar
