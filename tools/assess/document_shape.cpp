#include "tools/assess/document_shape.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "profile/device_rows.h"
#include "tools/assess/attestation.h"
#include "unique/storage_rows.h"
#include "unique/unique_rows.h"

namespace quillmar {
namespace {

// The platform's longest property value, without its NUL.
constexpr std::size_t kMaxPropertyText = 91;

// The companion results that are checks: one "1", "0" or "-1" per name the
// library passed, and the evidence texts.
constexpr const char* kCheckRows[] = {"isHaveHook", "xposedInfo",   "emulator",
                                      "debug",      "checkVirtual", "dpSerial"};

bool isCheckRow(const char* key) {
  for (const char* check : kCheckRows) {
    if (std::strcmp(check, key) == 0) return true;
  }
  return false;
}

Shape textShape(std::size_t minLength = 0, std::size_t maxLength = 0) {
  Shape shape;
  shape.minLength = minLength;
  shape.maxLength = maxLength;
  return shape;
}

Shape formShape(ShapeForm form) {
  Shape shape;
  shape.form = form;
  return shape;
}

template <std::size_t N>
std::vector<std::string> namesOf(const std::array<const char*, N>& texts) {
  std::vector<std::string> names;
  for (const char* text : texts) {
    if (text != nullptr) names.emplace_back(text);
  }
  return names;
}

// The shape of what a Java method returns, from its signature.
Shape returnedShape(const char* signature) {
  const std::string_view result = std::strchr(signature, ')') + 1;
  if (result == "Lorg/json/JSONArray;") return formShape(ShapeForm::kTextArray);
  if (result == "Lorg/json/JSONObject;") return formShape(ShapeForm::kAnyObject);
  return textShape();
}

Shape companionDeviceShape(const DeviceRow& row) {
  Shape shape = returnedShape(row.signature);
  if (shape.form == ShapeForm::kAnyObject) {
    shape.names = namesOf(row.texts);
    if (isCheckRow(row.key)) {
      shape.form = ShapeForm::kCheckObject;
    } else {
      shape.form = shape.names.empty() ? ShapeForm::kTextMap : ShapeForm::kNamedTexts;
    }
  }
  shape.placeholder = true;
  return shape;
}

Shape deviceRowShape(const DeviceRow& row) {
  switch (row.source) {
    case DeviceSource::kSystemProperty:
      return textShape(0, kMaxPropertyText);
    case DeviceSource::kVersionCode:
    case DeviceSource::kBatteryPercent:
    case DeviceSource::kBatteryExtra:
    case DeviceSource::kDisplayMetric:
      return formShape(ShapeForm::kDecimal);
    case DeviceSource::kConstant: {
      Shape shape = formShape(ShapeForm::kConstant);
      shape.constant = row.name;
      return shape;
    }
    case DeviceSource::kCompanion:
      return companionDeviceShape(row);
    case DeviceSource::kAppLabel:
    case DeviceSource::kPackageName:
    case DeviceSource::kVersionName:
    case DeviceSource::kLocaleText:
    case DeviceSource::kIdentityEntry:
      break;
  }
  return textShape();
}

Shape deviceShape() {
  Shape shape = formShape(ShapeForm::kObject);
  shape.openMembers = true;  // the entries of getMobMap()
  for (const DeviceRow& row : kDeviceRows) {
    shape.members.push_back({row.key, true, deviceRowShape(row)});
  }
  return shape;
}

Shape buildPropertiesShape() {
  Shape shape = formShape(ShapeForm::kObject);
  for (const BuildPropertyRow& row : kBuildPropertyRows) {
    const bool property = row.source == PropertySource::kProperty;
    shape.members.push_back({row.key, false, textShape(1, property ? kMaxPropertyText : 0)});
  }
  return shape;
}

Shape storageTimesShape() {
  Shape shape = formShape(ShapeForm::kObject);
  for (const StorageDirectory& directory : kStorageDirectories) {
    shape.members.push_back({directory.key, false, formShape(ShapeForm::kTime)});
  }
  return shape;
}

Shape parentProcessShape() {
  Shape shape = formShape(ShapeForm::kObject);
  Shape id = formShape(ShapeForm::kDecimal);
  shape.members = {
      {"z_version", false, textShape(1)}, {"id", true, id}, {"name", false, textShape(1)}};
  return shape;
}

Shape uniqueRowShape(const UniqueRow& row) {
  switch (row.source) {
    case UniqueSource::kBuildProperties:
      return buildPropertiesShape();
    case UniqueSource::kStorageTimes:
      return storageTimesShape();
    case UniqueSource::kAppDataListing: {
      Shape shape = formShape(ShapeForm::kEnum);
      shape.names = {"0", "1", "2"};
      return shape;
    }
    case UniqueSource::kParentProcess:
      return parentProcessShape();
    case UniqueSource::kFrequencyRange:
      return formShape(ShapeForm::kRange);
    case UniqueSource::kCompanion:
      // Written whatever it holds: an empty string or array too.
      return returnedShape(row.signature);
    case UniqueSource::kFilesDirPath:
      return textShape();
    case UniqueSource::kFile:
    case UniqueSource::kFileOrCommand:
    case UniqueSource::kCommands:
    case UniqueSource::kKernelVersion:
    case UniqueSource::kFirstCardId:
    case UniqueSource::kFirstFileText:
      break;
  }
  return textShape(1);
}

Shape uniqueShape() {
  Shape shape = formShape(ShapeForm::kObject);
  shape.placeholder = true;
  for (const UniqueRow& row : kUniqueRows) {
    shape.members.push_back({row.key, false, uniqueRowShape(row)});
  }
  return shape;
}

// The module's key attestation: the certificate chain, leaf first, or why
// there is none.
Shape attestationShape() {
  Shape chain = formShape(ShapeForm::kBase64Array);
  chain.minLength = 4;
  chain.maxLength = (kMaxCertificateBytes + 2) / 3 * 4;
  chain.maxItems = kMaxChainCertificates;
  Shape error = formShape(ShapeForm::kEnum);
  error.names = {"unsupported", "timeout", "failed"};
  Shape withChain = formShape(ShapeForm::kObject);
  withChain.members = {{"chain", true, chain}};
  Shape withError = formShape(ShapeForm::kObject);
  withError.members = {{"error", true, error}};
  Shape shape = formShape(ShapeForm::kOneOf);
  shape.alternatives = {withChain, withError};
  return shape;
}

Shape makeBaseShape() {
  Shape shape = formShape(ShapeForm::kObject);
  shape.openMembers = true;  // the app's own entries and those of getMobDeviceMap()
  shape.members = {{"device", true, deviceShape()},
                   {"unique", true, uniqueShape()},
                   {"attestation", false, attestationShape()}};
  return shape;
}

// ---- checking -------------------------------------------------------------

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

bool holdsDevice(const JsonDocument& doc, const JsonValue* value) {
  return value != nullptr && value->type == JsonType::kObject &&
         doc.member(value, "device") != nullptr;
}

class ShapeChecker {
 public:
  ShapeChecker(const JsonDocument& doc, std::size_t maxErrors, std::vector<std::string>* errors)
      : doc_(doc), maxErrors_(maxErrors), errors_(errors) {}

  void check(const Shape& shape, const JsonValue& value, const KeyPath& path) {
    if (shape.placeholder && value.type == JsonType::kString && value.text == kPlaceholder) return;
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
    if (holdsDevice(doc_, doc_.member(&value, "data")))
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

// ---- the schema text ------------------------------------------------------

// A JSON value of the schema under construction: a scalar's own text, or
// members or items in order.
struct SchemaNode {
  std::string scalar;  // JSON text of a scalar
  std::vector<std::pair<std::string, SchemaNode>> members;
  std::vector<SchemaNode> items;
  bool isObject = false;
  bool isArray = false;
};

SchemaNode quoted(std::string_view text) {
  SchemaNode node;
  node.scalar = "\"";
  appendJsonEscaped(text, &node.scalar);
  node.scalar += "\"";
  return node;
}

SchemaNode literal(std::string text) {
  SchemaNode node;
  node.scalar = std::move(text);
  return node;
}

SchemaNode objectNode() {
  SchemaNode node;
  node.isObject = true;
  return node;
}

SchemaNode arrayOf(std::vector<SchemaNode> items) {
  SchemaNode node;
  node.isArray = true;
  node.items = std::move(items);
  return node;
}

SchemaNode quotedArray(const std::vector<std::string>& texts) {
  std::vector<SchemaNode> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(quoted(text));
  return arrayOf(std::move(items));
}

void put(SchemaNode* node, std::string key, SchemaNode value) {
  node->members.emplace_back(std::move(key), std::move(value));
}

SchemaNode typed(const char* type) {
  SchemaNode node = objectNode();
  put(&node, "type", quoted(type));
  return node;
}

SchemaNode stringPattern(const char* pattern) {
  SchemaNode node = typed("string");
  put(&node, "pattern", quoted(pattern));
  return node;
}

SchemaNode ref(const char* name) {
  SchemaNode node = objectNode();
  put(&node, "$ref", quoted(std::string("#/$defs/") + name));
  return node;
}

SchemaNode textArraySchema(std::size_t maxItems, std::size_t maxLength) {
  SchemaNode node = typed("array");
  SchemaNode item = typed("string");
  if (maxLength != 0) put(&item, "maxLength", literal(std::to_string(maxLength)));
  put(&node, "items", std::move(item));
  if (maxItems != 0) put(&node, "maxItems", literal(std::to_string(maxItems)));
  return node;
}

SchemaNode schemaOf(const Shape& shape);

SchemaNode objectSchema(const Shape& shape) {
  SchemaNode node = typed("object");
  SchemaNode properties = objectNode();
  std::vector<std::string> required;
  for (const ShapeMember& member : shape.members) {
    put(&properties, member.key, schemaOf(member.shape));
    if (member.required) required.push_back(member.key);
  }
  put(&node, "properties", std::move(properties));
  if (!required.empty()) put(&node, "required", quotedArray(required));
  if (!shape.openMembers) put(&node, "additionalProperties", literal("false"));
  return node;
}

SchemaNode namedObjectSchema(const Shape& shape, const SchemaNode& value, bool evidence) {
  SchemaNode node = typed("object");
  SchemaNode properties = objectNode();
  for (const std::string& name : shape.names) put(&properties, name, value);
  if (evidence)
    put(&properties, "evidence", textArraySchema(kMaxEvidenceItems, kMaxEvidenceLength));
  put(&node, "properties", std::move(properties));
  put(&node, "required", quotedArray(shape.names));
  put(&node, "additionalProperties", literal("false"));
  return node;
}

SchemaNode formSchema(const Shape& shape) {
  switch (shape.form) {
    case ShapeForm::kText: {
      SchemaNode node = typed("string");
      if (shape.minLength != 0) put(&node, "minLength", literal(std::to_string(shape.minLength)));
      if (shape.maxLength != 0) put(&node, "maxLength", literal(std::to_string(shape.maxLength)));
      return node;
    }
    case ShapeForm::kDecimal:
      return ref("decimal");
    case ShapeForm::kConstant: {
      SchemaNode node = objectNode();
      put(&node, "const", quoted(shape.constant));
      return node;
    }
    case ShapeForm::kEnum: {
      SchemaNode node = objectNode();
      put(&node, "enum", quotedArray(shape.names));
      return node;
    }
    case ShapeForm::kTime:
      return ref("time");
    case ShapeForm::kRange:
      return stringPattern("-");
    case ShapeForm::kCheckObject:
      return namedObjectSchema(shape, ref("check"), true);
    case ShapeForm::kNamedTexts:
      return namedObjectSchema(shape, typed("string"), false);
    case ShapeForm::kTextMap: {
      SchemaNode node = typed("object");
      put(&node, "additionalProperties", typed("string"));
      return node;
    }
    case ShapeForm::kTextArray:
      return textArraySchema(0, 0);
    case ShapeForm::kAnyObject:
      return typed("object");
    case ShapeForm::kBase64Array: {
      SchemaNode node = typed("array");
      SchemaNode item =
          stringPattern("^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$");
      put(&item, "minLength", literal(std::to_string(shape.minLength)));
      put(&item, "maxLength", literal(std::to_string(shape.maxLength)));
      put(&node, "items", std::move(item));
      put(&node, "minItems", literal("1"));
      put(&node, "maxItems", literal(std::to_string(shape.maxItems)));
      return node;
    }
    case ShapeForm::kOneOf: {
      std::vector<SchemaNode> alternatives;
      for (const Shape& alternative : shape.alternatives) {
        alternatives.push_back(schemaOf(alternative));
      }
      SchemaNode node = objectNode();
      put(&node, "oneOf", arrayOf(std::move(alternatives)));
      return node;
    }
    case ShapeForm::kObject:
      break;
  }
  return objectSchema(shape);
}

SchemaNode schemaOf(const Shape& shape) {
  SchemaNode node = formSchema(shape);
  if (!shape.placeholder) return node;
  SchemaNode either = objectNode();
  put(&either, "anyOf", arrayOf({std::move(node), ref("placeholder")}));
  return either;
}

// An object that holds name, and as name an object with "device".
SchemaNode holdingBase(const char* name) {
  SchemaNode node = objectNode();
  put(&node, "required", quotedArray({name}));
  SchemaNode inner = typed("object");
  put(&inner, "required", quotedArray({"device"}));
  SchemaNode properties = objectNode();
  put(&properties, name, std::move(inner));
  put(&node, "properties", std::move(properties));
  return node;
}

// A base object holds no second one as "data": that is an outer object.
SchemaNode baseSchema() {
  SchemaNode node = schemaOf(baseShape());
  put(&node, "not", holdingBase("data"));
  return node;
}

SchemaNode outerSchema() {
  SchemaNode node = typed("object");
  SchemaNode properties = objectNode();
  put(&properties, "data", ref("base"));
  Shape appList = formShape(ShapeForm::kTextArray);
  appList.placeholder = true;
  put(&properties, "appList", schemaOf(appList));
  put(&node, "properties", std::move(properties));
  put(&node, "required", quotedArray({"data"}));
  SchemaNode withDevice = objectNode();
  put(&withDevice, "required", quotedArray({"device"}));
  put(&node, "not", std::move(withDevice));
  return node;
}

SchemaNode schemaDocument() {
  SchemaNode root = objectNode();
  put(&root, "$schema", quoted("https://json-schema.org/draft/2020-12/schema"));
  put(&root, "$id", quoted("urn:quillmar:document:1"));
  put(&root, "title", quoted("An opened quillmar document"));
  put(&root, "description",
      quoted("Generated by quillmar-document-schema from the library's row tables; do not edit."));
  put(&root, "anyOf", arrayOf({ref("base"), ref("outer")}));
  SchemaNode defs = objectNode();
  put(&defs, "base", baseSchema());
  put(&defs, "outer", outerSchema());
  put(&defs, "placeholder", [] {
    SchemaNode node = objectNode();
    put(&node, "const", quoted(kPlaceholder));
    return node;
  }());
  // The end of text as (?![\s\S]): Python's "$" also matches before a
  // final line break, ECMA-262's does not.
  put(&defs, "decimal", stringPattern("^-?[0-9]+(?![\\s\\S])"));
  put(&defs, "time",
      stringPattern("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"
                    "#-?[0-9]+\\.[0-9]{9}(?![\\s\\S])"));
  put(&defs, "check", [] {
    SchemaNode node = objectNode();
    put(&node, "enum", quotedArray({"1", "0", "-1"}));
    return node;
  }());
  put(&root, "$defs", std::move(defs));
  return root;
}

void print(const SchemaNode& node, int indent, std::string* out);

void printObject(const SchemaNode& node, int indent, std::string* out) {
  if (node.members.empty()) {
    out->append("{}");
    return;
  }
  const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
  out->append("{\n");
  for (std::size_t i = 0; i < node.members.size(); ++i) {
    out->append(inner).append("\"");
    appendJsonEscaped(node.members[i].first, out);
    out->append("\": ");
    print(node.members[i].second, indent + 2, out);
    out->append(i + 1 < node.members.size() ? ",\n" : "\n");
  }
  out->append(static_cast<std::size_t>(indent), ' ').append("}");
}

// Scalars on one line, objects one a line.
void printArray(const SchemaNode& node, int indent, std::string* out) {
  const bool nested = !node.items.empty() && node.items[0].isObject;
  if (!nested) {
    out->append("[");
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      if (i > 0) out->append(", ");
      print(node.items[i], indent, out);
    }
    out->append("]");
    return;
  }
  const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
  out->append("[\n");
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    out->append(inner);
    print(node.items[i], indent + 2, out);
    out->append(i + 1 < node.items.size() ? ",\n" : "\n");
  }
  out->append(static_cast<std::size_t>(indent), ' ').append("]");
}

void print(const SchemaNode& node, int indent, std::string* out) {
  if (node.isObject) {
    printObject(node, indent, out);
  } else if (node.isArray) {
    printArray(node, indent, out);
  } else {
    out->append(node.scalar);
  }
}

}  // namespace

const Shape& baseShape() {
  static const Shape kShape = makeBaseShape();
  return kShape;
}

const JsonValue* documentBase(const JsonDocument& doc) {
  const JsonValue* root = doc.root();
  if (root == nullptr || root->type != JsonType::kObject) return nullptr;
  const JsonValue* data = doc.member(root, "data");
  return holdsDevice(doc, data) ? data : root;
}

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
  if (appList != nullptr && !(jsonString(appList, &text) && text == kPlaceholder) &&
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

std::string documentSchemaText() {
  std::string out;
  print(schemaDocument(), 0, &out);
  out.push_back('\n');
  return out;
}

}  // namespace quillmar
