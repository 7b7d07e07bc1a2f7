// The assessment of one opened document: its device keys, its integrity
// signals with their evidence, and whether it has the document's shape.
//
//   quillmar::AssessOptions options;
//   options.replayed = seenBefore(payloadDigest);
//   std::string json = quillmar::assessDocument(result.text, options);
//
// A document that is not JSON, not an object, too deep or too large, or with
// a repeated key, gets an assessment too: schema.valid false with the
// reasons, unreadable_why set, no keys, and every signal but the caller's
// "replayed" unknown.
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

#include "tools/assess/attestation.h"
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
  // Trust anchors, status list, challenge and apps the attestation is
  // checked against; null: the chain is read but not verified.
  const AttestationPolicy* attestation = nullptr;
};

struct Assessment {
  DeviceKey key;
  SignalReadings signals;
  std::vector<CouldNotLook> couldNot;  // of every signal
  CheckCoverage coverage;
  bool schemaValid = false;
  std::vector<std::string> schemaErrors;
  // Why the text cannot be read as one document: not JSON, not an object,
  // or a key that repeats (readers differ on which value counts). Nothing
  // is read from such a text, whose signals are unknown; empty when it reads
  // as one.
  std::string unreadableWhy;
  AttestationResult attestation;
};

// Each evidence line, error and reason is cut to this many bytes (and
// "..."), so an assessment's JSON text is at most
// maxAssessmentBytes(options.maxErrors), whatever the document.
inline constexpr std::size_t kMaxAssessmentLine = 256;

std::size_t maxAssessmentBytes(std::size_t maxErrors);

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

// How a later writer marks a clear "replayed" signal detected in
// assessmentJson's text without reading it whole (the worker's commit, which
// learns of the replay after the assessment was written): it finds `clear`,
// puts `detectedOpening`, one evidence line (JSON-escaped) and
// `detectedClosing` in its place, then appends `name` to the list that
// `verdictOpening` begins. Made by the code that writes that text.
struct ReplayedMarkTexts {
  std::string clear;
  std::string detectedOpening;
  std::string detectedClosing;
  std::string verdictOpening;
  std::string name;
};

const ReplayedMarkTexts& replayedMarkTexts();

std::string assessDocument(std::string_view document, const AssessOptions& options);

// {"document": DOCUMENT, "assessment": {...}}, the document's text as given.
std::string documentWithAssessment(std::string_view document, const Assessment& assessment);

}  // namespace quillmar
