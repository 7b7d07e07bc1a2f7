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

#include "tools/assess/attestation.h"

namespace quillmar {

// The options but --challenge, which not every command has.
inline constexpr const char* kAttestationUsage =
    "[--attestation-roots FILE [--attestation-status FILE] [--attestation-time RFC3339] "
    "[--attestation-app PACKAGE:SHA256HEX]...]";

struct AttestationOptions {
  AttestationSettings settings;
  bool given = false;  // any of the options
};

enum class AttestationOptionParse {
  kNotAttestationOption,  // argv[*i] is some other argument; nothing was taken
  kTaken,                 // taken, with its value; *i is on the last argument used
  kBad,                   // a missing or malformed value; *error says which
};

// Takes argv[*i] when it is an attestation option, with its value attached
// ("--challenge=HEX") or in the next argument. withChallenge: whether
// --challenge is one of the command's options.
AttestationOptionParse takeAttestationOption(int argc, char** argv, int* i, bool withChallenge,
                                             AttestationOptions* options, std::string* error);

// The policy the options give, or null with *error when a file cannot be
// used. Null without an error when no option was given.
std::unique_ptr<AttestationPolicy> loadAttestationPolicy(const AttestationOptions& options,
                                                         std::string* error);

}  // namespace quillmar
