#include "tools/assess/document_schema.h"

#include <string_view>
#include <utility>
#include <vector>

#include "tools/assess/document_shape.h"
#include "tools/assess/json_reader.h"

namespace quillmar {
namespace {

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
    put(&node, "const", quoted(kUnknownPlaceholder));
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

std::string documentSchemaText() {
  std::string out;
  print(schemaDocument(), 0, &out);
  out.push_back('\n');
  return out;
}

}  // namespace quillmar
