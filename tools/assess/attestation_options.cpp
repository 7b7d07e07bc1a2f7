#include "tools/assess/attestation_options.h"

#include <cstring>

namespace quillmar {
namespace {

// What each option's value must be, for the error.
const char* needs(AttestationOption option) {
  switch (option) {
    case AttestationOption::kRoots:
      return "a PEM file";
    case AttestationOption::kStatus:
      return "a status list file";
    case AttestationOption::kTime:
      return "a time as RFC 3339 (2026-06-01T00:00:00Z)";
    case AttestationOption::kApp:
      return "PACKAGE:SHA256HEX (64 hex digits)";
    case AttestationOption::kChallenge:
      return "1 to 128 bytes in hex";
  }
  return "a value";
}

const char* nameOf(AttestationOption option) {
  switch (option) {
    case AttestationOption::kRoots:
      return "--attestation-roots";
    case AttestationOption::kStatus:
      return "--attestation-status";
    case AttestationOption::kTime:
      return "--attestation-time";
    case AttestationOption::kApp:
      return "--attestation-app";
    case AttestationOption::kChallenge:
      return "--challenge";
  }
  return "";
}

bool apply(AttestationOption option, const std::string& value, AttestationSettings* settings) {
  switch (option) {
    case AttestationOption::kRoots:
      settings->rootsFile = value;
      return !value.empty();
    case AttestationOption::kStatus:
      settings->statusFile = value;
      return !value.empty();
    case AttestationOption::kTime: {
      std::time_t time = 0;
      if (!parseAttestationTime(value, &time)) return false;
      settings->time = time;
      return true;
    }
    case AttestationOption::kApp: {
      AttestationApp app;
      if (!parseAttestationApp(value, &app)) return false;
      settings->apps.push_back(std::move(app));
      return true;
    }
    case AttestationOption::kChallenge: {
      std::string bytes;
      if (!parseHex(value, &bytes) || bytes.empty() || bytes.size() > kMaxChallengeBytes) {
        return false;
      }
      settings->challenge = std::move(bytes);
      return true;
    }
  }
  return false;
}

}  // namespace

void applyAttestationOption(AttestationOption option, const std::string& value,
                            AttestationOptions* options) {
  options->given = true;
  if (!apply(option, value, &options->settings) && options->error.empty()) {
    options->error = std::string(nameOf(option)) + " needs " + needs(option);
  }
}

Result<std::unique_ptr<AttestationPolicy>> loadAttestationPolicy(
    const AttestationOptions& options) {
  if (!options.given) return std::unique_ptr<AttestationPolicy>();
  if (options.settings.rootsFile.empty()) {
    return fail("the attestation options need --attestation-roots FILE");
  }
  return AttestationPolicy::load(options.settings);
}

}  // namespace quillmar
