#include "tools/assess/key_description.h"

#include <algorithm>
#include <set>

#include "tools/assess/der_reader.h"

namespace quillmar {
namespace {

// The authorization list tags read here; every other tag is skipped.
enum AuthorizationTag : std::uint32_t {
  kRootOfTrust = 704,
  kOsVersion = 705,
  kOsPatchLevel = 706,
  kApplicationId = 709,
  kIdBrand = 710,
  kIdDevice = 711,
  kIdProduct = 712,
  kIdManufacturer = 716,
  kIdModel = 717,
  kVendorPatchLevel = 718,
  kBootPatchLevel = 719,
};

// Reads fail with a reason built from where they were; the first one is
// kept.
class ReadFailure {
 public:
  explicit ReadFailure(std::string* error) : error_(error) {}
  bool operator()(const std::string& why) {
    if (error_->empty()) *error_ = why;
    return false;
  }
  bool reader(const DerReader& reader, const std::string& where) {
    return (*this)(where + ": " + (reader.error().empty() ? "malformed" : reader.error()));
  }

 private:
  std::string* error_;
};

std::string tagName(std::uint32_t tag) { return "tag " + std::to_string(tag); }

// The one item inside an explicit tag's content, of the universal type asked.
bool onlyItem(std::string_view content, std::uint32_t type, bool constructed, DerItem* item,
              const std::string& where, ReadFailure& fail) {
  DerReader reader(content);
  if (!reader.expect(type, constructed, item, "its value")) return fail.reader(reader, where);
  if (!reader.atEnd()) return fail(where + ": more than one value");
  return true;
}

bool readLevel(DerReader& reader, const char* what, SecurityLevel* level, ReadFailure& fail) {
  DerItem item;
  std::uint64_t value = 0;
  if (!reader.expect(kDerEnumerated, false, &item, what)) return fail.reader(reader, what);
  if (!derUnsigned(item.content, &value) || value > 2) return fail(std::string(what) + ": unknown");
  *level = static_cast<SecurityLevel>(value);
  return true;
}

bool readVersion(DerReader& reader, const char* what, std::uint64_t* version, ReadFailure& fail) {
  DerItem item;
  if (!reader.expect(kDerInteger, false, &item, what)) return fail.reader(reader, what);
  if (!derUnsigned(item.content, version)) return fail(std::string(what) + ": not a version");
  return true;
}

bool readRootOfTrust(std::string_view content, RootOfTrust* root, ReadFailure& fail) {
  const std::string where = tagName(kRootOfTrust) + " (root of trust)";
  DerItem sequence;
  if (!onlyItem(content, kDerSequence, true, &sequence, where, fail)) return false;
  DerReader reader(sequence.content);
  DerItem key, locked, state;
  std::uint64_t stateValue = 0;
  if (!reader.expect(kDerOctetString, false, &key, "the verified boot key") ||
      !reader.expect(kDerBoolean, false, &locked, "the device lock") ||
      !reader.expect(kDerEnumerated, false, &state, "the verified boot state")) {
    return fail.reader(reader, where);
  }
  if (key.content.size() > 64) return fail(where + ": the verified boot key is too long");
  if (!derBoolean(locked.content, &root->deviceLocked)) return fail(where + ": bad boolean");
  if (!derUnsigned(state.content, &stateValue) || stateValue > 3) {
    return fail(where + ": unknown verified boot state");
  }
  root->verifiedBootKey = std::string(key.content);
  root->bootState = static_cast<BootState>(stateValue);
  DerItem hash;
  if (reader.next(&hash)) {
    if (!hash.is(DerClass::kUniversal, false, kDerOctetString) || hash.content.size() > 64) {
      return fail(where + ": bad verified boot hash");
    }
    root->verifiedBootHash = std::string(hash.content);
  }
  if (!reader.atEnd()) return fail.reader(reader, where);
  return true;
}

bool readPackages(std::string_view content, const std::string& where, ApplicationId* app,
                  ReadFailure& fail) {
  DerReader reader(content);
  DerItem package;
  while (reader.next(&package)) {
    if (!package.is(DerClass::kUniversal, true, kDerSequence)) return fail(where + ": bad package");
    if (app->packages.size() == kMaxPackages) return fail(where + ": too many packages");
    DerReader fields(package.content);
    DerItem name, version;
    PackageInfo info;
    if (!fields.expect(kDerOctetString, false, &name, "a package name") ||
        !fields.expect(kDerInteger, false, &version, "a package version")) {
      return fail.reader(fields, where);
    }
    if (!fields.atEnd()) return fail(where + ": a package has more than two fields");
    if (name.content.empty() || name.content.size() > kMaxPackageNameBytes) {
      return fail(where + ": bad package name");
    }
    if (!derUnsigned(version.content, &info.version)) return fail(where + ": bad package version");
    info.name = std::string(name.content);
    app->packages.push_back(std::move(info));
  }
  return reader.atEnd() || fail.reader(reader, where);
}

bool readDigests(std::string_view content, const std::string& where, ApplicationId* app,
                 ReadFailure& fail) {
  DerReader reader(content);
  DerItem digest;
  while (reader.next(&digest)) {
    if (!digest.is(DerClass::kUniversal, false, kDerOctetString) || digest.content.empty() ||
        digest.content.size() > 64) {
      return fail(where + ": bad signing digest");
    }
    if (app->signingDigests.size() == kMaxSigningDigests) return fail(where + ": too many digests");
    app->signingDigests.emplace_back(digest.content);
  }
  return reader.atEnd() || fail.reader(reader, where);
}

bool readApplicationId(std::string_view content, ApplicationId* app, ReadFailure& fail) {
  const std::string where = tagName(kApplicationId) + " (application id)";
  DerItem octets, sequence, packages, digests;
  if (!onlyItem(content, kDerOctetString, false, &octets, where, fail)) return false;
  if (!onlyItem(octets.content, kDerSequence, true, &sequence, where, fail)) return false;
  DerReader reader(sequence.content);
  if (!reader.expect(kDerSet, true, &packages, "the package set") ||
      !reader.expect(kDerSet, true, &digests, "the digest set")) {
    return fail.reader(reader, where);
  }
  if (!reader.atEnd()) return fail(where + ": more than two sets");
  return readPackages(packages.content, where, app, fail) &&
         readDigests(digests.content, where, app, fail);
}

bool readNumberTag(std::string_view content, std::uint32_t tag, std::optional<std::uint64_t>* out,
                   ReadFailure& fail) {
  DerItem item;
  std::uint64_t value = 0;
  if (!onlyItem(content, kDerInteger, false, &item, tagName(tag), fail)) return false;
  if (!derUnsigned(item.content, &value)) return fail(tagName(tag) + ": not a number");
  *out = value;
  return true;
}

bool readIdTag(std::string_view content, std::uint32_t tag, std::optional<std::string>* out,
               ReadFailure& fail) {
  DerItem item;
  if (!onlyItem(content, kDerOctetString, false, &item, tagName(tag), fail)) return false;
  if (item.content.empty() || item.content.size() > kMaxIdBytes) {
    return fail(tagName(tag) + ": bad length");
  }
  *out = std::string(item.content);
  return true;
}

std::optional<std::string>* idField(AttestedIds* ids, std::uint32_t tag) {
  switch (tag) {
    case kIdBrand:
      return &ids->brand;
    case kIdDevice:
      return &ids->device;
    case kIdProduct:
      return &ids->product;
    case kIdManufacturer:
      return &ids->manufacturer;
    case kIdModel:
      return &ids->model;
    default:
      return nullptr;
  }
}

bool readEntry(const DerItem& entry, AuthorizationList* list, ReadFailure& fail) {
  switch (entry.tag) {
    case kRootOfTrust:
      return readRootOfTrust(entry.content, &list->rootOfTrust.emplace(), fail);
    case kOsVersion:
      return readNumberTag(entry.content, entry.tag, &list->osVersion, fail);
    case kOsPatchLevel:
      return readNumberTag(entry.content, entry.tag, &list->osPatchLevel, fail);
    case kVendorPatchLevel:
      return readNumberTag(entry.content, entry.tag, &list->vendorPatchLevel, fail);
    case kBootPatchLevel:
      return readNumberTag(entry.content, entry.tag, &list->bootPatchLevel, fail);
    case kApplicationId:
      return readApplicationId(entry.content, &list->applicationId.emplace(), fail);
    default:
      break;
  }
  std::optional<std::string>* id = idField(&list->ids, entry.tag);
  return id == nullptr || readIdTag(entry.content, entry.tag, id, fail);
}

// Tags should come in ascending order, but devices are known to send them
// otherwise; only a repeated tag is refused, as it would make either value
// a guess.
bool readAuthorizationList(std::string_view content, const char* which, AuthorizationList* list,
                           ReadFailure& fail) {
  DerReader reader(content);
  DerItem entry;
  std::set<std::uint32_t> seen;
  while (reader.next(&entry)) {
    if (entry.cls != DerClass::kContext || !entry.constructed) {
      return fail(std::string(which) + ": an entry is not an explicit tag");
    }
    if (!seen.insert(entry.tag).second) {
      return fail(std::string(which) + ": " + tagName(entry.tag) + " repeated");
    }
    if (seen.size() > 128) return fail(std::string(which) + ": too many entries");
    if (!readEntry(entry, list, fail)) return false;
  }
  if (!reader.atEnd()) return fail.reader(reader, which);
  return true;
}

}  // namespace

const char* securityLevelName(SecurityLevel level) {
  switch (level) {
    case SecurityLevel::kTrustedEnvironment:
      return "tee";
    case SecurityLevel::kStrongBox:
      return "strongbox";
    case SecurityLevel::kSoftware:
      break;
  }
  return "software";
}

const char* bootStateName(BootState state) {
  switch (state) {
    case BootState::kVerified:
      return "verified";
    case BootState::kSelfSigned:
      return "self_signed";
    case BootState::kUnverified:
      return "unverified";
    case BootState::kFailed:
      break;
  }
  return "failed";
}

namespace {

// Fills *description; false after the failure took its reason.
bool readInto(std::string_view der, KeyDescription* description, ReadFailure& fail) {
  DerReader outer(der);
  DerItem sequence;
  if (!outer.expect(kDerSequence, true, &sequence, "the key description")) {
    return fail.reader(outer, "key description");
  }
  if (!outer.atEnd()) return fail("key description: bytes after its end");
  DerReader reader(sequence.content);
  DerItem challenge, uniqueId, software, hardware;
  if (!readVersion(reader, "attestation version", &description->attestationVersion, fail) ||
      !readLevel(reader, "attestation security level", &description->attestationLevel, fail) ||
      !readVersion(reader, "keymint version", &description->keyMintVersion, fail) ||
      !readLevel(reader, "keymint security level", &description->keyMintLevel, fail)) {
    return false;
  }
  if (!reader.expect(kDerOctetString, false, &challenge, "the challenge") ||
      !reader.expect(kDerOctetString, false, &uniqueId, "the unique id") ||
      !reader.expect(kDerSequence, true, &software, "the software-enforced list") ||
      !reader.expect(kDerSequence, true, &hardware, "the hardware-enforced list")) {
    return fail.reader(reader, "key description");
  }
  if (!reader.atEnd()) return fail("key description: more fields than it has");
  if (challenge.content.size() > kMaxChallengeBytes) return fail("challenge: too long");
  description->challenge = std::string(challenge.content);
  return readAuthorizationList(software.content, "software-enforced list",
                               &description->softwareEnforced, fail) &&
         readAuthorizationList(hardware.content, "hardware-enforced list",
                               &description->hardwareEnforced, fail);
}

}  // namespace

Result<KeyDescription> readKeyDescription(std::string_view der) {
  std::string error;
  ReadFailure failure(&error);
  KeyDescription description;
  if (!readInto(der, &description, failure)) return fail(error);
  return description;
}

}  // namespace quillmar
