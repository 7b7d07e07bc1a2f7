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

void cutLines(std::vector<std::string>* lines) {
  for (std::string& line : *lines) cutText(&line, kMaxAssessmentLine);
}

// Why the parsed text is not one document, or empty.
std::string unreadable(const JsonDocument& doc) {
  const JsonValue* root = doc.root();
  if (root == nullptr || root->type != JsonType::kObject) return "not a JSON object";
  if (documentBase(doc) != root && doc.member(root, "device") != nullptr)
    return "two base objects: \"device\" beside \"data\", which holds one";
  if (doc.duplicateKeyCount() == 0) return {};
  return "a key repeats in one object (" + doc.duplicateKeys().front() + "), " +
         std::to_string(doc.duplicateKeyCount()) + " in all";
}

void readDocument(std::string_view document, const AssessOptions& options, Assessment* assessment) {
  JsonDocument doc;
  if (!doc.parse(document, options.limits)) {
    assessment->unreadableWhy = "not a JSON text: " + doc.error();
    assessment->schemaErrors.push_back("(document): " + assessment->unreadableWhy);
    return;
  }
  assessment->schemaValid = checkDocumentShape(doc, options.maxErrors, &assessment->schemaErrors);
  assessment->unreadableWhy = unreadable(doc);
  if (!assessment->unreadableWhy.empty()) {
    assessment->schemaValid = false;
    return;
  }
  const JsonValue* base = documentBase(doc);
  assessment->key = deviceKey(doc, base);
  readSignals(doc, base, &assessment->signals);
  assessment->attestation = checkDocumentAttestation(doc, base, options.attestation);
  addAttestationSignals(assessment->attestation, doc, base, &assessment->signals);
}

}  // namespace

std::size_t maxAssessmentBytes(std::size_t maxErrors) {
  // A line as a JSON string: quotes, a comma, and at worst six bytes a byte
  // (a control character as \u00XX).
  constexpr std::size_t kQuotedLine = 6 * (kMaxAssessmentLine + 3) + 3;
  // Everything but the lines: names, keys, booleans, brackets.
  constexpr std::size_t kFrame = 512 + 128 * kSignalCount;
  return kFrame + (kSignalCount * kMaxEvidencePerSignal + maxErrors + 2) * kQuotedLine +
         maxAttestationJsonBytes(kQuotedLine);
}

Assessment assess(std::string_view document, const AssessOptions& options) {
  Assessment assessment;
  readDocument(document, options, &assessment);
  if (options.replayed) {
    assessment.signals[static_cast<std::size_t>(Signal::kReplayed)].push_back(
        options.replayEvidence.empty() ? kDefaultReplayEvidence : options.replayEvidence);
  }
  for (std::vector<std::string>& evidence : assessment.signals) cutLines(&evidence);
  cutLines(&assessment.schemaErrors);
  cutText(&assessment.unreadableWhy, kMaxAssessmentLine);
  std::vector<std::string>& attestationErrors = assessment.attestation.errors;
  if (attestationErrors.size() > kMaxAttestationErrors) {
    attestationErrors.resize(kMaxAttestationErrors);
  }
  cutLines(&attestationErrors);
  return assessment;
}

std::string assessmentJson(const Assessment& assessment) {
  std::string out;
  out.reserve(1024);
  out.append("{\"version\":").append(std::to_string(kAssessmentVersion));
  out.append(",\"device_key\":{\"stable\":");
  appendKey(assessment.key.stable, &out);
  out.append(",\"build\":");
  appendKey(assessment.key.build, &out);
  out.append("},\"signals\":{");
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (i > 0) out.push_back(',');
    const std::vector<std::string>& evidence = assessment.signals[i];
    out.append("\"").append(kSignalNames[i]).append("\":{\"detected\":");
    out.append(evidence.empty() ? "false" : "true").append(",\"evidence\":");
    appendTextArray(evidence, &out);
    out.push_back('}');
  }
  out.append("},\"unreadable_why\":");
  if (assessment.unreadableWhy.empty()) {
    out.append("null");
  } else {
    appendQuoted(assessment.unreadableWhy, &out);
  }
  out.append(",\"attestation\":");
  appendAttestationJson(assessment.attestation, &out);
  out.append(",\"schema\":{\"valid\":").append(assessment.schemaValid ? "true" : "false");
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
