#include "tools/assess/attestation_options.h"

#include <cstring>

namespace quillmar {
namespace {

enum class Kind { kRoots, kStatus, kTime, kApp, kChallenge };

struct OptionRow {
  const char* name;
  Kind kind;
  const char* needs;  // what the value must be, for the error
};

constexpr OptionRow kOptionRows[] = {
    {"--attestation-roots", Kind::kRoots, "a PEM file"},
    {"--attestation-status", Kind::kStatus, "a status list file"},
    {"--attestation-time", Kind::kTime, "a time as RFC 3339 (2026-06-01T00:00:00Z)"},
    {"--attestation-app", Kind::kApp, "PACKAGE:SHA256HEX (64 hex digits)"},
    {"--challenge", Kind::kChallenge, "1 to 128 bytes in hex"},
};

bool apply(Kind kind, const std::string& value, AttestationSettings* settings) {
  switch (kind) {
    case Kind::kRoots:
      settings->rootsFile = value;
      return !value.empty();
    case Kind::kStatus:
      settings->statusFile = value;
      return !value.empty();
    case Kind::kTime: {
      std::time_t time = 0;
      if (!parseAttestationTime(value, &time)) return false;
      settings->time = time;
      return true;
    }
    case Kind::kApp: {
      AttestationApp app;
      if (!parseAttestationApp(value, &app)) return false;
      settings->apps.push_back(std::move(app));
      return true;
    }
    case Kind::kChallenge: {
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

AttestationOptionParse takeAttestationOption(int argc, char** argv, int* i, bool withChallenge,
                                             AttestationOptions* options, std::string* error) {
  const std::string arg = argv[*i];
  const std::size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  for (const OptionRow& row : kOptionRows) {
    if (name != row.name || (row.kind == Kind::kChallenge && !withChallenge)) continue;
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (*i + 1 < argc) {
      value = argv[++*i];
    } else {
      *error = name + " needs a value";
      return AttestationOptionParse::kBad;
    }
    if (!apply(row.kind, value, &options->settings)) {
      *error = name + " needs " + row.needs;
      return AttestationOptionParse::kBad;
    }
    options->given = true;
    return AttestationOptionParse::kTaken;
  }
  return AttestationOptionParse::kNotAttestationOption;
}

std::unique_ptr<AttestationPolicy> loadAttestationPolicy(const AttestationOptions& options,
                                                         std::string* error) {
  if (!options.given) return nullptr;
  if (options.settings.rootsFile.empty()) {
    *error = "the attestation options need --attestation-roots FILE";
    return nullptr;
  }
  return AttestationPolicy::load(options.settings, error);
}

}  // namespace quillmar
