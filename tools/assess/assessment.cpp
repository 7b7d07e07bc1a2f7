#include "tools/assess/assessment.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "tools/assess/document_paths.h"
#include "tools/assess/shape_check.h"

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

// A key is lower-case hex: nothing to escape.
void appendKey(const std::string& hex, std::string* out) {
  if (hex.empty()) {
    out->append("null");
  } else {
    out->append("\"").append(hex).append("\"");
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

// Each signal's JSON up to its evidence, in each state:
// "name":{"detected":false,"state":"clear","evidence":
using SignalOpenings = std::array<std::array<std::string, std::size(kStateNames)>, kSignalCount>;

const SignalOpenings& signalOpenings() {
  static const SignalOpenings kOpenings = [] {
    SignalOpenings openings;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      for (std::size_t state = 0; state < std::size(kStateNames); ++state) {
        const bool detected = state == static_cast<std::size_t>(SignalState::kDetected);
        openings[i][state] = std::string("\"") + kSignalNames[i] +
                             "\":{\"detected\":" + (detected ? "true" : "false") + ",\"state\":\"" +
                             kStateNames[state] + "\",\"evidence\":";
      }
    }
    return openings;
  }();
  return kOpenings;
}

// The "signals" object; the state of each signal.
std::array<SignalState, kSignalCount> appendSignals(const Assessment& assessment,
                                                    std::string* out) {
  std::array<SignalState, kSignalCount> states{};
  const SignalOpenings& openings = signalOpenings();
  out->push_back('{');
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (i > 0) out->push_back(',');
    const SignalReading& reading = assessment.signals[i];
    states[i] = signalState(reading);
    out->append(openings[i][static_cast<std::size_t>(states[i])]);
    appendTextArray(reading.evidence, out);
    if (states[i] == SignalState::kUnknown) {
      out->append(",\"why\":[");
      bool first = true;
      for (const CouldNotLook& what : assessment.couldNot) {
        if (static_cast<std::size_t>(what.signal) != i) continue;
        if (!first) out->push_back(',');
        first = false;
        appendCouldNotJson(what, out);
      }
      out->push_back(']');
    }
    out->push_back('}');
  }
  out->push_back('}');
  return states;
}

constexpr const char* kVerdictOpening = ",\"verdict\":{";

void appendQuotedName(const char* name, std::string* out) {
  out->append("\"").append(name).append("\"");
}

// "detected":[
void appendStateListOpening(SignalState state, std::string* out) {
  appendQuotedName(kStateNames[static_cast<std::size_t>(state)], out);
  out->append(":[");
}

// "detected":[...],"suspected":[...],"unknown":[...]}, after kVerdictOpening
void appendVerdictLists(const std::array<SignalState, kSignalCount>& states, std::string* out) {
  for (const SignalState state :
       {SignalState::kDetected, SignalState::kSuspected, SignalState::kUnknown}) {
    if (state != SignalState::kDetected) out->push_back(',');
    appendStateListOpening(state, out);
    bool first = true;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      if (states[i] != state) continue;
      if (!first) out->push_back(',');
      first = false;
      appendQuotedName(kSignalNames[i], out);
    }
    out->push_back(']');
  }
  out->push_back('}');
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
  readSignals(doc, base, &assessment->signals, &assessment->couldNot, &assessment->coverage);
  assessment->attestation = checkDocumentAttestation(doc, base, options.attestation);
  addAttestationSignals(assessment->attestation, doc, base, &assessment->signals);
}

}  // namespace

std::size_t maxAssessmentBytes(std::size_t maxErrors) {
  // A line as a JSON string: quotes, a comma, and at worst six bytes a byte
  // (a control character as \u00XX).
  constexpr std::size_t kQuotedLine = 6 * (kMaxAssessmentLine + 3) + 3;
  // Everything but the lines: names, keys, booleans, brackets.
  constexpr std::size_t kFrame = 512 + 192 * kSignalCount;
  // Each signal's evidence and, when unknown, its why.
  return kFrame + (2 * kSignalCount * kMaxEvidencePerSignal + maxErrors + 2) * kQuotedLine +
         maxAttestationJsonBytes(kQuotedLine);
}

Assessment assess(std::string_view document, const AssessOptions& options) {
  Assessment assessment;
  readDocument(document, options, &assessment);
  if (!assessment.unreadableWhy.empty()) {
    cutText(&assessment.unreadableWhy, kMaxAssessmentLine);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      assessment.signals[i] = SignalReading();
      if (static_cast<Signal>(i) == Signal::kReplayed) continue;
      CouldNotLook unreadable;
      unreadable.signal = static_cast<Signal>(i);
      unreadable.form = CouldNotLook::Form::kDocument;
      unreadable.value = assessment.unreadableWhy;
      assessment.couldNot.push_back(std::move(unreadable));
      assessment.signals[i].couldNot = 1;
    }
  }
  if (options.replayed) {
    markReplayed(&assessment,
                 options.replayEvidence.empty() ? kDefaultReplayEvidence : options.replayEvidence);
  }
  for (SignalReading& reading : assessment.signals) cutLines(&reading.evidence);
  cutLines(&assessment.schemaErrors);
  std::vector<std::string>& attestationErrors = assessment.attestation.errors;
  if (attestationErrors.size() > kMaxAttestationErrors) {
    attestationErrors.resize(kMaxAttestationErrors);
  }
  cutLines(&attestationErrors);
  return assessment;
}

SignalState stateOf(const Assessment& assessment, Signal signal) {
  return signalState(assessment.signals[static_cast<std::size_t>(signal)]);
}

void markReplayed(Assessment* assessment, std::string evidence) {
  SignalReading& reading = assessment->signals[static_cast<std::size_t>(Signal::kReplayed)];
  reading = SignalReading();
  reading.strong = true;
  reading.evidence.push_back(std::move(evidence));
}

std::optional<SignalSet> parseSignalNames(std::string_view list) {
  SignalSet signals;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name == "all") {
      signals.set();
    } else {
      const auto* found = std::find(std::begin(kSignalNames), std::end(kSignalNames), name);
      if (name.empty() || found == std::end(kSignalNames)) return std::nullopt;
      signals.set(static_cast<std::size_t>(found - std::begin(kSignalNames)));
    }
    if (comma == std::string_view::npos) return signals;
    list.remove_prefix(comma + 1);
  }
}

std::string signalNameList() {
  std::string names;
  for (const char* name : kSignalNames) {
    if (!names.empty()) names.append(",");
    names.append(name);
  }
  return names;
}

bool assessmentMatches(const Assessment& assessment, const SignalSet& signals, bool suspectedToo) {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (!signals.test(i)) continue;
    const SignalState state = signalState(assessment.signals[i]);
    if (state == SignalState::kDetected || (suspectedToo && state == SignalState::kSuspected)) {
      return true;
    }
  }
  return false;
}

std::string assessmentJson(const Assessment& assessment) {
  std::string out;
  out.reserve(2048);
  out.append("{\"version\":").append(std::to_string(kAssessmentVersion));
  out.append(",\"device_key\":");
  appendDeviceKey(assessment.key, &out);
  out.append(",\"signals\":");
  const std::array<SignalState, kSignalCount> states = appendSignals(assessment, &out);
  out.append(",\"coverage\":{\"ran\":").append(std::to_string(assessment.coverage.ran));
  out.append(",\"could_not\":").append(std::to_string(assessment.coverage.couldNot));
  out.append("}").append(kVerdictOpening);
  appendVerdictLists(states, &out);
  out.append(",\"unreadable_why\":");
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

const ReplayedMarkTexts& replayedMarkTexts() {
  // The name goes at the end of the detected list, where the verdict, which
  // lists signals in their order, has it.
  static_assert(static_cast<std::size_t>(Signal::kReplayed) == kSignalCount - 1);
  static const ReplayedMarkTexts kTexts = [] {
    constexpr auto kReplayed = static_cast<std::size_t>(Signal::kReplayed);
    const SignalOpenings& openings = signalOpenings();
    ReplayedMarkTexts texts;
    texts.clear = openings[kReplayed][static_cast<std::size_t>(SignalState::kClear)] + "[]}";
    texts.detectedOpening =
        openings[kReplayed][static_cast<std::size_t>(SignalState::kDetected)] + "[\"";
    texts.detectedClosing = "\"]}";
    texts.verdictOpening = kVerdictOpening;
    appendStateListOpening(SignalState::kDetected, &texts.verdictOpening);
    appendQuotedName(kSignalNames[kReplayed], &texts.name);
    return texts;
  }();
  return kTexts;
}

std::string assessDocument(std::string_view document, const AssessOptions& options) {
  return assessmentJson(assess(document, options));
}

// The document is spliced in byte for byte, neither parsed nor escaped, so the result is valid
// JSON only if the document is.
std::string documentWithAssessment(std::string_view document, const Assessment& assessment) {
  std::string out = "{\"document\":";
  out.append(document).append(",\"assessment\":").append(assessmentJson(assessment));
  out.push_back('}');
  return out;
}

}  // namespace quillmar
