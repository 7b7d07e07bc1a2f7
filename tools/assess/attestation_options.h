// The key attestation options of every command that assesses documents,
// parsed in one place:
//
//   --attestation-roots FILE    PEM trust anchors (deploy/ ships the
//                               platform's hardware attestation roots)
//   --attestation-status FILE   the platform's revocation status list (JSON)
//   --attestation-time RFC3339  check chains at this time instead of now
//   --attestation-app PACKAGE:SHA256HEX
//                               an accepted app and signing certificate
//                               digest; repeatable
//   --challenge HEX             the challenge the document must answer
//                               (one document; the worker takes the
//                               challenges of quillmar-challenge instead)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/assess/attestation.h"
#include "tools/cli/command_line.h"

namespace quillmar {

struct AttestationOptions {
  AttestationSettings settings;
  bool given = false;  // any of the options
  std::string error;   // the first malformed value, for the usage error
};

enum class AttestationOption { kRoots, kStatus, kTime, kApp, kChallenge };

// Puts the option's value in place, or its error in options->error.
void applyAttestationOption(AttestationOption option, const std::string& value,
                            AttestationOptions* options);

// The rows of the options, for the option table of a tool whose options hold
// their AttestationOptions in `Attestation`; withChallenge: whether
// --challenge is one of them. After parsing, a non-empty error is misuse.
template <class Options, AttestationOptions Options::*Attestation>
std::vector<OptionRow<Options>> attestationRows(bool withChallenge) {
  std::vector<OptionRow<Options>> rows = {
      {{"--attestation-roots", 0, OptionKind::kText, "FILE", 0, 0, nullptr,
        "with --assess: verify key attestation chains against these PEM roots"},
       [](Options& o, const OptionValue& v) {
         applyAttestationOption(AttestationOption::kRoots, v.text, &(o.*Attestation));
       }},
      {{"--attestation-status", 0, OptionKind::kText, "FILE", 0, 0, nullptr,
        "the platform's revocation status list (JSON)"},
       [](Options& o, const OptionValue& v) {
         applyAttestationOption(AttestationOption::kStatus, v.text, &(o.*Attestation));
       }},
      {{"--attestation-time", 0, OptionKind::kText, "RFC3339", 0, 0, nullptr,
        "check chains at this time instead of now"},
       [](Options& o, const OptionValue& v) {
         applyAttestationOption(AttestationOption::kTime, v.text, &(o.*Attestation));
       }},
      {{"--attestation-app", 0, OptionKind::kText, "PACKAGE:SHA256HEX", 0, 0, nullptr,
        "an accepted app and signing certificate digest", nullptr, nullptr, true},
       [](Options& o, const OptionValue& v) {
         applyAttestationOption(AttestationOption::kApp, v.text, &(o.*Attestation));
       }},
  };
  if (withChallenge) {
    rows.push_back({{"--challenge", 0, OptionKind::kText, "HEX", 0, 0, nullptr,
                     "the challenge the document's attestation must answer (1 to 128 bytes)"},
                    [](Options& o, const OptionValue& v) {
                      applyAttestationOption(AttestationOption::kChallenge, v.text,
                                             &(o.*Attestation));
                    }});
  }
  return rows;
}

// The policy the options give, or why a file cannot be used; null when no
// option was given.
Result<std::unique_ptr<AttestationPolicy>> loadAttestationPolicy(const AttestationOptions& options);

}  // namespace quillmar
