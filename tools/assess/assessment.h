// The assessment of one opened document: its device keys, its integrity
// signals with their evidence, and whether it has the document's shape.
//
//   quillmar::AssessOptions options;
//   options.replayed = seenBefore(payloadDigest);
//   std::string json = quillmar::assessDocument(result.text, options);
//
// A document that is not JSON, not an object, too deep or too large gets an
// assessment too: schema.valid false with the reasons.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/assess/device_key.h"
#include "tools/assess/json_reader.h"
#include "tools/assess/signals.h"

namespace quillmar {

inline constexpr int kAssessmentVersion = 2;

struct AssessOptions {
  bool replayed = false;       // the caller has seen this payload before
  std::string replayEvidence;  // its evidence; a default text when empty
  JsonLimits limits;
  std::size_t maxErrors = 32;
};

struct Assessment {
  DeviceKey key;
  SignalEvidence signals;
  bool schemaValid = false;
  std::vector<std::string> schemaErrors;
};

Assessment assess(std::string_view document, const AssessOptions& options);

// The assessment as one line of JSON.
std::string assessmentJson(const Assessment& assessment);

std::string assessDocument(std::string_view document, const AssessOptions& options);

// {"document": DOCUMENT, "assessment": {...}}, the document's text as given.
std::string documentWithAssessment(std::string_view document, const Assessment& assessment);

// The base object of a parsed document: the root, or the root's "data" when
// only that holds "device"; null when the root is not an object.
const JsonValue* documentBase(const JsonDocument& doc);

}  // namespace quillmar
