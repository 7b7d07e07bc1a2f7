#include "tools/assess/shape_check.h"

#include <string_view>
#include <utility>

#include "tools/assess/document_paths.h"
#include "tools/assess/document_shape.h"

namespace quillmar {
namespace {

std::size_t codePoints(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
  }
  return count;
}

bool isDecimal(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isPaddedBase64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    const bool padding =
        c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alphabet && !padding) return false;
  }
  return true;
}

bool digitsAt(std::string_view text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

bool isTime(std::string_view text) {
  // "2020-09-13 12:26:40#1600000000.123456789"
  static constexpr std::string_view kDate = "0000-00-00 00:00:00#";
  if (text.size() < kDate.size() + 11) return false;
  for (std::size_t i = 0; i < kDate.size(); ++i) {
    if (kDate[i] == '0' ? !digitsAt(text, i, 1) : text[i] != kDate[i]) return false;
  }
  std::string_view seconds = text.substr(kDate.size());
  const std::size_t dot = seconds.find('.');
  if (dot == std::string_view::npos || seconds.size() - dot - 1 != 9) return false;
  return isDecimal(seconds.substr(0, dot)) && digitsAt(seconds, dot + 1, 9);
}

// Where a value sits, built up as the checker descends and written out only
// for an error, with long names cut.
struct KeyPath {
  const KeyPath* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool item = false;  // an array's item, named by its index

  std::string text() const {
    if (parent == nullptr) return "(document)";
    std::string out;
    appendTo(&out);
    return out;
  }

 private:
  void appendTo(std::string* out) const {
    if (parent == nullptr) return;
    parent->appendTo(out);
    if (item) {
      appendPathName(std::to_string(index), out);
    } else {
      appendPathName(key, out);
    }
  }
};

// Finds an object's members by key, fast when they come in the order asked.
class MemberCursor {
 public:
  MemberCursor(const JsonDocument& doc, const JsonValue& object)
      : doc_(doc), object_(object), next_(doc.firstChild(object)) {}

  const JsonValue* find(std::string_view key) {
    if (next_ != nullptr && sameKey(next_->key, key)) {
      const JsonValue* found = next_;
      next_ = doc_.nextSibling(*found);
      return found;
    }
    const JsonValue* found = doc_.member(&object_, key);
    if (found != nullptr) next_ = doc_.nextSibling(*found);
    return found;
  }

 private:
  const JsonDocument& doc_;
  const JsonValue& object_;
  const JsonValue* next_;
};

class ShapeChecker {
 public:
  ShapeChecker(const JsonDocument& doc, std::size_t maxErrors, std::vector<std::string>* errors)
      : doc_(doc), maxErrors_(maxErrors), errors_(errors) {}

  void check(const Shape& shape, const JsonValue& value, const KeyPath& path) {
    if (shape.placeholder && value.type == JsonType::kString && value.text == kUnknownPlaceholder)
      return;
    switch (shape.form) {
      case ShapeForm::kText:
      case ShapeForm::kDecimal:
      case ShapeForm::kConstant:
      case ShapeForm::kEnum:
      case ShapeForm::kTime:
      case ShapeForm::kRange:
        if (expectType(value, JsonType::kString, path)) checkText(shape, value.text, path);
        return;
      case ShapeForm::kCheckObject:
        checkCheckObject(shape, value, path);
        return;
      case ShapeForm::kNamedTexts:
      case ShapeForm::kTextMap:
        checkTextMembers(shape, value, path);
        return;
      case ShapeForm::kTextArray:
        checkTextArray(value, path, 0);
        return;
      case ShapeForm::kAnyObject:
        expectType(value, JsonType::kObject, path);
        return;
      case ShapeForm::kObject:
        checkObject(shape, value, path);
        return;
      case ShapeForm::kBase64Array:
        checkBase64Array(shape, value, path);
        return;
      case ShapeForm::kOneOf:
        checkOneOf(shape, value, path);
        return;
    }
  }

  void add(const KeyPath& path, const std::string& why) {
    if (errors_->size() < maxErrors_) {
      errors_->push_back(path.text() + ": " + why);
    } else {
      ++leftOut_;
    }
  }

  // The repeated keys of the whole document, within the same bound.
  void addRepeats() {
    for (const std::string& key : doc_.duplicateKeys()) {
      if (errors_->size() < maxErrors_) {
        errors_->push_back(key + ": key repeated");
      } else {
        ++leftOut_;
      }
    }
    leftOut_ += doc_.duplicateKeyCount() - doc_.duplicateKeys().size();
  }

  // The base object, which holds no second base object as "data".
  void checkBase(const JsonValue& value, const KeyPath& path) {
    check(baseShape(), value, path);
    if (holdsBaseObject(doc_, doc_.member(&value, "data")))
      add(KeyPath{&path, "data"}, "holds \"device\": a base object inside the base object");
  }

  void finish() {
    if (leftOut_ > 0)
      errors_->push_back("(document): " + std::to_string(leftOut_) + " more errors");
  }

 private:
  bool expectType(const JsonValue& value, JsonType type, const KeyPath& path) {
    if (value.type == type) return true;
    add(path, std::string("expected ") + jsonTypeName(type) + ", got " + jsonTypeName(value.type));
    return false;
  }

  void checkText(const Shape& shape, std::string_view text, const KeyPath& path) {
    switch (shape.form) {
      case ShapeForm::kDecimal:
        if (!isDecimal(text)) add(path, "expected decimal text");
        return;
      case ShapeForm::kConstant:
        if (text != shape.constant) add(path, "expected \"" + shape.constant + "\"");
        return;
      case ShapeForm::kEnum:
        for (const std::string& name : shape.names) {
          if (text == name) return;
        }
        add(path, "not one of the allowed values");
        return;
      case ShapeForm::kTime:
        if (!isTime(text)) add(path, "expected a time as YYYY-mm-dd HH:MM:SS#seconds.nanoseconds");
        return;
      case ShapeForm::kRange:
        if (text.find('-') == std::string_view::npos) add(path, "expected MIN-MAX");
        return;
      default:
        break;
    }
    if (shape.minLength == 0 && shape.maxLength == 0) return;
    // The reader's texts are UTF-8: between a quarter of their bytes and
    // all of them are characters.
    const bool shortEnough = shape.maxLength == 0 || text.size() <= shape.maxLength;
    if (shortEnough && (text.size() + 3) / 4 >= shape.minLength) return;
    const std::size_t length = codePoints(text);
    if (length < shape.minLength) add(path, "empty text");
    if (shape.maxLength != 0 && length > shape.maxLength) {
      add(path, "longer than " + std::to_string(shape.maxLength) + " characters");
    }
  }

  void checkTextArray(const JsonValue& value, const KeyPath& path, std::size_t maxItems) {
    if (!expectType(value, JsonType::kArray, path)) return;
    if (maxItems != 0 && value.childCount > maxItems) {
      add(path, "more than " + std::to_string(maxItems) + " entries");
    }
    std::size_t index = 0;
    for (const JsonValue* item = doc_.firstChild(value); item != nullptr;
         item = doc_.nextSibling(*item), ++index) {
      const KeyPath itemPath{&path, {}, index, true};
      if (!expectType(*item, JsonType::kString, itemPath)) continue;
      if (maxItems != 0 && codePoints(item->text) > kMaxEvidenceLength) {
        add(itemPath, "longer than " + std::to_string(kMaxEvidenceLength) + " characters");
      }
    }
  }

  void checkBase64Array(const Shape& shape, const JsonValue& value, const KeyPath& path) {
    if (!expectType(value, JsonType::kArray, path)) return;
    if (value.childCount == 0 || value.childCount > shape.maxItems) {
      add(path, "expected 1 to " + std::to_string(shape.maxItems) + " entries");
    }
    std::size_t index = 0;
    for (const JsonValue* item = doc_.firstChild(value); item != nullptr;
         item = doc_.nextSibling(*item), ++index) {
      const KeyPath itemPath{&path, {}, index, true};
      if (!expectType(*item, JsonType::kString, itemPath)) continue;
      if (item->text.size() < shape.minLength || item->text.size() > shape.maxLength ||
          !isPaddedBase64(item->text)) {
        add(itemPath, "expected padded Base64 of " + std::to_string(shape.minLength) + " to " +
                          std::to_string(shape.maxLength) + " characters");
      }
    }
  }

  // Good when one alternative fits; else the errors of the one that fits
  // best.
  void checkOneOf(const Shape& shape, const JsonValue& value, const KeyPath& path) {
    std::vector<std::string> best;
    for (std::size_t i = 0; i < shape.alternatives.size(); ++i) {
      std::vector<std::string> errors;
      ShapeChecker alternative(doc_, maxErrors_, &errors);
      alternative.check(shape.alternatives[i], value, path);
      if (errors.empty()) return;
      if (i == 0 || errors.size() < best.size()) best = std::move(errors);
    }
    for (const std::string& error : best) {
      if (errors_->size() < maxErrors_) {
        errors_->push_back(error);
      } else {
        ++leftOut_;
      }
    }
  }

  static bool named(const Shape& shape, std::string_view key) {
    for (const std::string& name : shape.names) {
      if (sameKey(key, name)) return true;
    }
    return false;
  }

  // Each of the shape's names present; false when one is missing.
  bool requireNames(const Shape& shape, const JsonValue& value, const KeyPath& path) {
    MemberCursor cursor(doc_, value);
    bool all = true;
    for (const std::string& name : shape.names) {
      if (cursor.find(name) != nullptr) continue;
      add(KeyPath{&path, name}, "missing");
      all = false;
    }
    return all;
  }

  void checkCheckObject(const Shape& shape, const JsonValue& value, const KeyPath& path) {
    if (!expectType(value, JsonType::kObject, path)) return;
    requireNames(shape, value, path);
    std::size_t next = 0;  // the entries come in the order of the names
    for (const JsonValue* entry = doc_.firstChild(value); entry != nullptr;
         entry = doc_.nextSibling(*entry)) {
      const KeyPath entryPath{&path, entry->key};
      const bool inOrder = next < shape.names.size() && sameKey(entry->key, shape.names[next]);
      if (inOrder) ++next;
      if (!inOrder && entry->key == "evidence") {
        checkTextArray(*entry, entryPath, kMaxEvidenceItems);
      } else if (!inOrder && !named(shape, entry->key)) {
        add(entryPath, "not a key of this object");
      } else if (expectType(*entry, JsonType::kString, entryPath) && entry->text != "1" &&
                 entry->text != "0" && entry->text != "-1") {
        add(entryPath, "expected \"1\", \"0\" or \"-1\"");
      }
    }
  }

  void checkTextMembers(const Shape& shape, const JsonValue& value, const KeyPath& path) {
    if (!expectType(value, JsonType::kObject, path)) return;
    const bool fixed = shape.form == ShapeForm::kNamedTexts;
    // All names there and nothing else: no entry needs looking up by name.
    const bool exact = fixed && requireNames(shape, value, path) &&
                       value.childCount == shape.names.size() && doc_.duplicateKeyCount() == 0;
    for (const JsonValue* entry = doc_.firstChild(value); entry != nullptr;
         entry = doc_.nextSibling(*entry)) {
      const KeyPath entryPath{&path, entry->key};
      if (fixed && !exact && !named(shape, entry->key)) {
        add(entryPath, "not a key of this object");
      } else {
        expectType(*entry, JsonType::kString, entryPath);
      }
    }
  }

  void checkObject(const Shape& shape, const JsonValue& value, const KeyPath& path) {
    if (!expectType(value, JsonType::kObject, path)) return;
    MemberCursor cursor(doc_, value);
    std::size_t found = 0;
    for (const ShapeMember& member : shape.members) {
      const JsonValue* entry = cursor.find(member.key);
      if (entry != nullptr) {
        ++found;
        check(member.shape, *entry, KeyPath{&path, member.key});
      } else if (member.required) {
        add(KeyPath{&path, member.key}, "missing");
      }
    }
    if (shape.openMembers || found == value.childCount) return;
    for (const JsonValue* entry = doc_.firstChild(value); entry != nullptr;
         entry = doc_.nextSibling(*entry)) {
      bool known = false;
      for (const ShapeMember& member : shape.members) {
        known = known || sameKey(entry->key, member.key);
      }
      if (!known) add(KeyPath{&path, entry->key}, "not a key of this object");
    }
  }

  const JsonDocument& doc_;
  std::size_t maxErrors_;
  std::vector<std::string>* errors_;
  std::size_t leftOut_ = 0;
};

}  // namespace

bool checkDocumentShape(const JsonDocument& doc, std::size_t maxErrors,
                        std::vector<std::string>* errors) {
  const JsonValue* root = doc.root();
  if (root == nullptr) return false;
  ShapeChecker checker(doc, maxErrors, errors);
  checker.addRepeats();
  const JsonValue* base = documentBase(doc);
  const KeyPath top;
  if (base == nullptr || base == root) {
    checker.checkBase(*root, top);
    checker.finish();
    return errors->empty();
  }
  // An outer object: its "data" is the base object, and what it holds
  // beside it is the app's own, but for a second base object's "device".
  checker.checkBase(*base, KeyPath{&top, "data"});
  if (doc.member(root, "device") != nullptr)
    checker.add(KeyPath{&top, "device"}, "beside \"data\", which holds the base object");
  const JsonValue* appList = doc.member(root, "appList");
  std::string_view text;
  if (appList != nullptr && !(jsonString(appList, &text) && text == kUnknownPlaceholder) &&
      appList->type != JsonType::kArray) {
    checker.add(KeyPath{&top, "appList"},
                "expected array, got " + std::string(jsonTypeName(appList->type)));
  }
  if (appList != nullptr && appList->type == JsonType::kArray) {
    for (const JsonValue* item = doc.firstChild(*appList); item != nullptr;
         item = doc.nextSibling(*item)) {
      if (item->type != JsonType::kString)
        checker.add(KeyPath{&top, "appList"}, "expected strings");
    }
  }
  checker.finish();
  return errors->empty();
}

}  // namespace quillmar
