// Reads a document's values into its integrity signals, by the rows of
// signal_rules.h.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/assess/json_reader.h"
#include "tools/assess/signal_rules.h"

namespace quillmar {

// Each signal's evidence, as "key.path: why"; a signal with evidence is set.
using SignalEvidence = std::array<std::vector<std::string>, kSignalCount>;

inline constexpr std::size_t kMaxEvidencePerSignal = 32;

// base is the base object (the one that holds "device" and "unique"); the
// key paths of the rules start there.
void readSignals(const JsonDocument& doc, const JsonValue* base, SignalEvidence* evidence);

// One rule alone, for its tests: the evidence it gives.
std::vector<std::string> applyRule(const SignalRule& rule, const JsonDocument& doc,
                                   const JsonValue* base);

}  // namespace quillmar
