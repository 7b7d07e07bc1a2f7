// Reads a document's values into its integrity signals, by the rows of
// signal_rules.h, and says how much of the companion's checks could look.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/assess/json_reader.h"
#include "tools/assess/signal_rules.h"

namespace quillmar {

enum class SignalState { kClear, kSuspected, kDetected, kUnknown };

inline constexpr const char* kStateNames[] = {"clear", "suspected", "detected", "unknown"};

// A check that could not look, or a whole check object, or the whole
// document; its text ("key.path: why") is written only when printed.
struct CouldNotLook {
  enum class Form : std::uint8_t {
    kAbsent,     // the entry or the object is not there
    kValue,      // it holds value ("-1", "$unknown", another text)
    kNotText,    // the entry is not a text
    kNotObject,  // the object is neither an object nor its JSON text
    kBareText,   // the object is the host stand-in's bare root text
    kDocument,   // the document cannot be read: value says why
  };
  static constexpr std::uint8_t kWholeObject = 0xff;

  Signal signal = Signal::kRoot;  // whose check it is
  std::uint8_t object = 0;        // of the companion's check objects
  std::uint8_t check = kWholeObject;
  Form form = Form::kAbsent;
  std::string value;  // quoted, for kValue; the reason, for kDocument
};

// Appends "key.path: why".
void appendCouldNotText(const CouldNotLook& what, std::string* out);

// Appends the same as a JSON string.
void appendCouldNotJson(const CouldNotLook& what, std::string* out);

// What the rules found for one signal.
struct SignalReading {
  std::vector<std::string> evidence;   // "key.path: why"
  bool strong = false;                 // a strong finding
  std::vector<const char*> weakKinds;  // one per weak finding
  bool suspectedAlone = false;         // one of them of a kind whose one finding is suspected
  // How many of the signal's checks could not look (listed apart, one list
  // for all signals); a signal with one of them and no finding is unknown,
  // never clear.
  std::size_t couldNot = 0;
};

using SignalReadings = std::array<SignalReading, kSignalCount>;

// Detected on a strong finding or weak ones of two kinds; suspected on weak
// ones of one kind, two of them unless the kind is suspected alone; else
// unknown when a check could not look, else clear.
SignalState signalState(const SignalReading& reading);

// The entries of the companion's check objects: how many said "1" or "0",
// how many could not look ("-1", "$unknown", absent or of another form).
struct CheckCoverage {
  std::size_t ran = 0;
  std::size_t couldNot = 0;
};

inline constexpr std::size_t kMaxEvidencePerSignal = 32;

// base is the base object (the one that holds "device" and "unique"); the
// key paths of the rules start there.
// What could not look goes to *couldNot, each once a signal.
void readSignals(const JsonDocument& doc, const JsonValue* base, SignalReadings* readings,
                 std::vector<CouldNotLook>* couldNot, CheckCoverage* coverage);

// One rule alone, for its tests: the evidence it gives.
std::vector<std::string> applyRule(const SignalRule& rule, const JsonDocument& doc,
                                   const JsonValue* base);

// Whether the glob pattern ('*' any text) matches the whole text, ignoring
// the case of ASCII letters.
bool matchesPattern(std::string_view pattern, std::string_view text);

}  // namespace quillmar
