#include "tools/assess/assessment.h"

#include "tools/assess/document_shape.h"

namespace quillmar {
namespace {

constexpr const char* kDefaultReplayEvidence =
    "payload: the same sealed bytes were seen before within the replay window";

void appendQuoted(std::string_view text, std::string* out) {
  out->push_back('"');
  appendJsonEscaped(text, out);
  out->push_back('"');
}

void appendTextArray(const std::vector<std::string>& texts, std::string* out) {
  out->push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out->push_back(',');
    appendQuoted(texts[i], out);
  }
  out->push_back(']');
}

void appendKey(const std::string& hex, std::string* out) {
  if (hex.empty()) {
    out->append("null");
  } else {
    appendQuoted(hex, out);
  }
}

// Which devices one key stands for: "model" when none of its fields tells
// units of a model apart (phones of one model and build share it).
void appendDeviceKey(const DeviceKey& key, std::string* out) {
  out->append("{\"version\":").append(std::to_string(kDeviceKeyVersion));
  out->append(",\"stable\":");
  appendKey(key.stable, out);
  out->append(",\"build\":");
  appendKey(key.build, out);
  const KeyStrength& strength = key.strength;
  out->append(",\"strength\":{\"fields\":").append(std::to_string(strength.fields));
  out->append(",\"present\":").append(std::to_string(strength.present));
  out->append(",\"unit_fields\":").append(std::to_string(strength.unitFields));
  out->append(",\"tells\":");
  if (key.stable.empty()) {
    out->append("null");
  } else {
    out->append(strength.unitFields > 0 ? "\"unit\"" : "\"model\"");
  }
  out->append("}}");
}

}  // namespace

const JsonValue* documentBase(const JsonDocument& doc) {
  const JsonValue* root = doc.root();
  if (root == nullptr || root->type != JsonType::kObject) return nullptr;
  if (doc.member(root, "device") != nullptr) return root;
  const JsonValue* data = doc.member(root, "data");
  if (doc.member(data, "device") != nullptr) return data;
  return root;
}

Assessment assess(std::string_view document, const AssessOptions& options) {
  Assessment assessment;
  if (options.replayed) {
    assessment.signals[static_cast<std::size_t>(Signal::kReplayed)].push_back(
        options.replayEvidence.empty() ? kDefaultReplayEvidence : options.replayEvidence);
  }
  JsonDocument doc;
  if (!doc.parse(document, options.limits)) {
    assessment.schemaErrors.push_back("(document): not a JSON text: " + doc.error());
    return assessment;
  }
  assessment.schemaValid = checkDocumentShape(doc, options.maxErrors, &assessment.schemaErrors);
  const JsonValue* base = documentBase(doc);
  assessment.key = deviceKey(doc, base);
  readSignals(doc, base, &assessment.signals);
  return assessment;
}

std::string assessmentJson(const Assessment& assessment) {
  std::string out;
  out.reserve(1024);
  out.append("{\"version\":").append(std::to_string(kAssessmentVersion));
  out.append(",\"device_key\":");
  appendDeviceKey(assessment.key, &out);
  out.append(",\"signals\":{");
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (i > 0) out.push_back(',');
    const std::vector<std::string>& evidence = assessment.signals[i];
    out.append("\"").append(kSignalNames[i]).append("\":{\"detected\":");
    out.append(evidence.empty() ? "false" : "true").append(",\"evidence\":");
    appendTextArray(evidence, &out);
    out.push_back('}');
  }
  out.append("},\"schema\":{\"valid\":").append(assessment.schemaValid ? "true" : "false");
  out.append(",\"errors\":");
  appendTextArray(assessment.schemaErrors, &out);
  out.append("}}");
  return out;
}

std::string assessDocument(std::string_view document, const AssessOptions& options) {
  return assessmentJson(assess(document, options));
}

std::string documentWithAssessment(std::string_view document, const Assessment& assessment) {
  std::string out = "{\"document\":";
  out.append(document).append(",\"assessment\":").append(assessmentJson(assessment));
  out.push_back('}');
  return out;
}

}  // namespace quillmar
