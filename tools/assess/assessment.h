// The assessment of one opened document: its device keys, its integrity
// signals with their evidence, and whether it has the document's shape.
//
//   quillmar::AssessOptions options;
//   options.replayed = seenBefore(payloadDigest);
//   std::string json = quillmar::assessDocument(result.text, options);
//
// A document that is not JSON, not an object, too deep or too large gets an
// assessment too: schema.valid false with the reasons, unreadable_why set and
// every signal but the caller's "replayed" unknown.
//
// Each signal has a state: "detected", "suspected", "clear" (its checks
// looked and found nothing) or "unknown" (one of its checks could not look;
// "why" names them). "verdict" lists the signals of the first, second and
// last state; "coverage" counts the companion's check entries that ran and
// that could not.
#pragma once

#include <bitset>
#include <optional>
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
  SignalReadings signals;
  CheckCoverage coverage;
  bool schemaValid = false;
  std::vector<std::string> schemaErrors;
  // Why the text cannot be read as one document; empty when it can. Nothing
  // is read from such a text: every signal read from it is unknown.
  std::string unreadableWhy;
};

Assessment assess(std::string_view document, const AssessOptions& options);

SignalState stateOf(const Assessment& assessment, Signal signal);

// Sets the replayed signal, with its evidence.
void markReplayed(Assessment* assessment, std::string evidence);

// A set of signals, as --fail-on names them.
using SignalSet = std::bitset<kSignalCount>;

// "root,hooked" (or "all") as a set; nullopt when a name is not a signal's.
std::optional<SignalSet> parseSignalNames(std::string_view list);

// The signal names, comma-separated, for a usage text.
std::string signalNameList();

// Whether a signal of the set is detected, or suspected too when asked.
bool assessmentMatches(const Assessment& assessment, const SignalSet& signals, bool suspectedToo);

// The assessment as one line of JSON.
std::string assessmentJson(const Assessment& assessment);

std::string assessDocument(std::string_view document, const AssessOptions& options);

// {"document": DOCUMENT, "assessment": {...}}, the document's text as given.
std::string documentWithAssessment(std::string_view document, const Assessment& assessment);

// The base object of a parsed document: the root, or the root's "data" when
// only that holds "device"; null when the root is not an object.
const JsonValue* documentBase(const JsonDocument& doc);

}  // namespace quillmar
