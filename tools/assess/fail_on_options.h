// --fail-on SIGNALS and --fail-on-suspected, the policy of every command that
// assesses: exit 3 when a document has one of the signals detected (or
// suspected too).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/assess/assessment.h"
#include "tools/cli/command_line.h"

namespace quillmar {

// The exit status of a run in which a document matched --fail-on.
inline constexpr int kFailOnStatus = 3;

struct FailOnOptions {
  std::optional<SignalSet> signals;
  bool suspected = false;
  std::string error;  // a list that names no signal, for the usage error

  bool matches(const Assessment& assessment) const {
    return signals && assessmentMatches(assessment, *signals, suspected);
  }
  // After parsing: empty when the options go together, else the message.
  std::string check() const {
    if (!error.empty()) return error;
    if (suspected && !signals) return "--fail-on-suspected needs --fail-on";
    return {};
  }
};

template <class Options, FailOnOptions Options::*FailOn>
std::vector<OptionRow<Options>> failOnRows() {
  return {
      {{"--fail-on", 0, OptionKind::kText, "SIGNALS", 0, 0, nullptr,
        "exit 3 when a document has one of these signals detected (comma-separated, or all)"},
       [](Options& o, const OptionValue& v) {
         FailOnOptions& failOn = o.*FailOn;
         failOn.signals = parseSignalNames(v.text);
         if (!failOn.signals && failOn.error.empty()) {
           failOn.error =
               "--fail-on takes signal names, comma-separated, or all: " + signalNameList();
         }
       }},
      {{"--fail-on-suspected", 0, OptionKind::kFlag, nullptr, 0, 0, nullptr,
        "with --fail-on: a suspected signal matches too"},
       [](Options& o, const OptionValue&) { (o.*FailOn).suspected = true; }},
  };
}

}  // namespace quillmar
