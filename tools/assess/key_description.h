// The key attestation extension (OID 1.3.6.1.4.1.11129.2.1.17) of an
// attested key's certificate, read from its DER with DerReader: the
// KeyDescription and the fields of its two authorization lists that the
// assessment reports. Any malformed or oversized part is an error, never a
// guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/result.h"

namespace quillmar {

enum class SecurityLevel { kSoftware = 0, kTrustedEnvironment = 1, kStrongBox = 2 };
enum class BootState { kVerified = 0, kSelfSigned = 1, kUnverified = 2, kFailed = 3 };

const char* securityLevelName(SecurityLevel level);  // "software", "tee", "strongbox"
const char* bootStateName(BootState state);          // "verified", "self_signed", ...

struct RootOfTrust {
  std::string verifiedBootKey;  // bytes
  bool deviceLocked = false;
  BootState bootState = BootState::kFailed;
  std::string verifiedBootHash;  // bytes; empty before attestation version 3
};

struct PackageInfo {
  std::string name;
  std::uint64_t version = 0;
};

struct ApplicationId {
  std::vector<PackageInfo> packages;
  std::vector<std::string> signingDigests;  // bytes
};

// The attested ids of tags 710-712, 716 and 717.
struct AttestedIds {
  std::optional<std::string> brand, device, product, manufacturer, model;
};

struct AuthorizationList {
  std::optional<RootOfTrust> rootOfTrust;
  std::optional<std::uint64_t> osVersion, osPatchLevel, vendorPatchLevel, bootPatchLevel;
  std::optional<ApplicationId> applicationId;
  AttestedIds ids;
};

struct KeyDescription {
  std::uint64_t attestationVersion = 0;
  SecurityLevel attestationLevel = SecurityLevel::kSoftware;
  std::uint64_t keyMintVersion = 0;
  SecurityLevel keyMintLevel = SecurityLevel::kSoftware;
  std::string challenge;  // bytes
  AuthorizationList softwareEnforced;
  AuthorizationList hardwareEnforced;
};

inline constexpr std::size_t kMaxChallengeBytes = 128;
inline constexpr std::size_t kMaxIdBytes = 128;
inline constexpr std::size_t kMaxPackages = 32;
inline constexpr std::size_t kMaxPackageNameBytes = 256;
inline constexpr std::size_t kMaxSigningDigests = 16;

// Reads the extension's value (the DER of a KeyDescription), or says why it
// cannot.
Result<KeyDescription> readKeyDescription(std::string_view der);

}  // namespace quillmar
