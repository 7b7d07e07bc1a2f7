#include "tools/assess/attestation.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/assess/document_shape.h"
#include "tools/assess/leaf_certificate.h"
#include "tools/openssl_holders.h"

namespace quillmar {

using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX_free>>;

// The stack only, not the certificates it holds.
struct StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using StackPtr = std::unique_ptr<STACK_OF(X509), StackFree>;

// Intermediates verified once, up to an anchor: their issuer of the leaf,
// the span of time all of them are valid in, and the anchor.
struct AttestationPolicy::Remembered {
  X509Ptr issuer;
  EVP_PKEY* key = nullptr;  // the issuer's, decoded once
  std::string subject;      // the issuer's name, DER
  std::string keyId;        // the issuer's subject key identifier, if any
  std::time_t notBefore = 0;
  std::time_t notAfter = 0;
  std::string root;
};

namespace {

constexpr const char* kHexDigits = "0123456789abcdef";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  return c == '/' ? 63 : -1;
}

// Standard Base64 with its padding, nothing else: the form the module sends.
bool decodeStandardBase64(std::string_view text, std::string* bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  bytes->clear();
  bytes->reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int value = i < text.size() - padding ? sextet(text[i]) : 0;
    if (value < 0) return false;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 != 3) continue;
    const char three[] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                          static_cast<char>(group)};
    bytes->append(three, i + 1 == text.size() ? 3 - padding : 3);
    group = 0;
  }
  return true;
}

std::string certificateDigest(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &size) != 1) return {};
  return hexText(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// The digest of the chain's certificates after the leaf, each with its size.
std::string issuersKey(const std::vector<std::string>& chain) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  for (std::size_t i = 1; i < chain.size(); ++i) {
    const std::uint32_t size = static_cast<std::uint32_t>(chain[i].size());
    const unsigned char sizeBytes[] = {
        static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
        static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    EVP_DigestUpdate(ctx.get(), sizeBytes, sizeof sizeBytes);
    EVP_DigestUpdate(ctx.get(), chain[i].data(), chain[i].size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

X509Ptr parseCertificate(const std::string& der) {
  if (der.size() > kMaxCertificateBytes) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
  return cert;
}

bool asn1Time(const ASN1_TIME* time, std::time_t* out) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return false;
  *out = timegm(&tm);
  return true;
}

// A serial as the status list writes it: lower-case hex, no leading zeros.
std::string serialText(std::string_view bytes) {
  const std::string hex = hexText(bytes);
  const std::size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0" : hex.substr(first);
}

std::string serialHex(X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  return serialText(std::string_view(reinterpret_cast<const char*>(serial->data),
                                     static_cast<std::size_t>(serial->length)));
}

std::string normalSerial(std::string_view text) {
  std::string hex;
  for (const char c : text)
    hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  const std::size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0" : hex.substr(first);
}

const ASN1_OBJECT* keyDescriptionObject() {
  static ASN1_OBJECT* const kObject = OBJ_txt2obj(kKeyDescriptionOid, 1);
  return kObject;
}

bool hasKeyDescription(X509* cert) {
  return X509_get_ext_by_OBJ(cert, keyDescriptionObject(), -1) >= 0;
}

void readDescription(std::string_view der, AttestationResult* result) {
  Result<KeyDescription> description = readKeyDescription(der);
  if (!description) {
    result->errors.push_back("chain.0: " + description.error());
    return;
  }
  result->description = std::move(*description);
}

void readLeafExtension(X509* leaf, AttestationResult* result) {
  const int at = X509_get_ext_by_OBJ(leaf, keyDescriptionObject(), -1);
  if (at < 0) {
    result->errors.push_back("chain.0: no key attestation extension");
    return;
  }
  if (X509_get_ext_by_OBJ(leaf, keyDescriptionObject(), at) >= 0) {
    result->errors.push_back("chain.0: the key attestation extension repeated");
    return;
  }
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(leaf, at));
  readDescription(std::string_view(reinterpret_cast<const char*>(data->data),
                                   static_cast<std::size_t>(data->length)),
                  result);
}

std::string slurp(const std::string& file, bool* ok) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *ok = in.good() || in.eof();
  return text;
}

}  // namespace

std::string hexText(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex.push_back(kHexDigits[b >> 4]);
    hex.push_back(kHexDigits[b & 0xf]);
  }
  return hex;
}

bool parseHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  const auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

namespace {

bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int* value) {
  if (at + count > text.size()) return false;
  *value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

// The zone after the seconds and their fraction: "Z" or "+HH:MM"/"-HH:MM",
// as seconds east of UTC; false when there is anything else.
bool readZone(std::string_view zone, long* offset) {
  if (zone == "Z" || zone == "z") {
    *offset = 0;
    return true;
  }
  int hours = 0, minutes = 0;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
      !digitsAt(zone, 1, 2, &hours) || !digitsAt(zone, 4, 2, &minutes) || hours > 23 ||
      minutes > 59) {
    return false;
  }
  *offset = (hours * 60L + minutes) * 60 * (zone[0] == '+' ? 1 : -1);
  return true;
}

}  // namespace

bool parseAttestationTime(std::string_view text, std::time_t* time) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  std::tm tm{};
  int year = 0, month = 0;
  if (text.size() < 20 || !digitsAt(text, 0, 4, &year) || text[4] != '-' ||
      !digitsAt(text, 5, 2, &month) || text[7] != '-' || !digitsAt(text, 8, 2, &tm.tm_mday) ||
      (text[10] != 'T' && text[10] != 't') || !digitsAt(text, 11, 2, &tm.tm_hour) ||
      text[13] != ':' || !digitsAt(text, 14, 2, &tm.tm_min) || text[16] != ':' ||
      !digitsAt(text, 17, 2, &tm.tm_sec)) {
    return false;
  }
  std::size_t at = 19;
  if (text[at] == '.') {
    const std::size_t end = text.find_first_not_of("0123456789", at + 1);
    if (end == at + 1 || end == std::string_view::npos) return false;
    at = end;
  }
  long offset = 0;
  if (!readZone(text.substr(at), &offset) || month < 1 || month > 12 || tm.tm_mday < 1 ||
      tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    return false;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  *time = timegm(&tm) - offset;
  return true;
}

bool parseAttestationApp(std::string_view text, AttestationApp* app) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string digest;
  if (!parseHex(text.substr(colon + 1), &digest) || digest.size() != 32) return false;
  app->package = std::string(text.substr(0, colon));
  app->signingDigest = std::move(digest);
  return true;
}

AttestationPolicy::AttestationPolicy(AttestationSettings settings)
    : settings_(std::move(settings)), store_(X509_STORE_new()) {}

AttestationPolicy::~AttestationPolicy() { X509_STORE_free(store_); }

Result<std::unique_ptr<AttestationPolicy>> AttestationPolicy::load(
    const AttestationSettings& settings) {
  std::unique_ptr<AttestationPolicy> policy(new AttestationPolicy(settings));
  if (policy->store_ == nullptr) {
    return fail("out of memory");
  }
  if (!settings.rootsFile.empty()) {
    BioPtr bio(BIO_new_file(settings.rootsFile.c_str(), "r"));
    if (!bio) {
      return fail(settings.rootsFile + ": cannot read");
    }
    std::size_t count = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      X509Ptr owned(cert);
      if (X509_STORE_add_cert(policy->store_, cert) != 1) {
        return fail(settings.rootsFile + ": a certificate cannot be used as an anchor");
      }
      ++count;
    }
    ERR_clear_error();
    if (count == 0) {
      return fail(settings.rootsFile + ": no PEM certificate");
    }
  }
  if (!settings.statusFile.empty()) {
    const Result<> status = policy->loadStatus();
    if (!status) return fail(status.error());
  }
  return policy;
}

Result<> AttestationPolicy::loadStatus() {
  bool read = false;
  const std::string text = slurp(settings_.statusFile, &read);
  JsonDocument doc;
  const JsonValue* entries = nullptr;
  if (read && doc.parse(text, JsonLimits{std::size_t{64} << 20, 8, std::size_t{1} << 22})) {
    entries = doc.member(doc.root(), "entries");
  }
  if (entries == nullptr || entries->type != JsonType::kObject) {
    return fail(settings_.statusFile + ": not a status list ({\"entries\": {...}})");
  }
  for (const JsonValue* entry = doc.firstChild(*entries); entry != nullptr;
       entry = doc.nextSibling(*entry)) {
    std::string_view status, reason;
    if (!jsonString(doc.member(entry, "status"), &status)) {
      return fail(settings_.statusFile + ": entry " + std::string(entry->key) + " has no status");
    }
    jsonString(doc.member(entry, "reason"), &reason);
    std::string why(status);
    if (!reason.empty()) why.append(", ").append(reason);
    revoked_[normalSerial(entry->key)] = why;
  }
  return {};
}

std::size_t AttestationPolicy::rememberedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remembered_.size();
}

// The status list's word on a serial; null when it has none.
const std::string* AttestationPolicy::revocation(const std::string& serial) const {
  if (revoked_.empty()) return nullptr;
  const auto found = revoked_.find(serial);
  return found == revoked_.end() ? nullptr : &found->second;
}

bool AttestationPolicy::verifyWhole(const std::vector<X509*>& certs, std::time_t now,
                                    AttestationResult* result, X509Ptr* anchor) const {
  // Each certificate is issued by the next one: a chain in another order,
  // or with a certificate that belongs to none, is not the device's.
  for (std::size_t i = 0; i + 1 < certs.size(); ++i) {
    if (X509_check_issued(certs[i + 1], certs[i]) != X509_V_OK) {
      result->errors.push_back("chain." + std::to_string(i) + ": not issued by chain." +
                               std::to_string(i + 1));
      return false;
    }
  }
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  StackPtr untrusted(sk_X509_new_null());
  if (!ctx || !untrusted) {
    result->errors.push_back("chain: out of memory");
    return false;
  }
  for (std::size_t i = 1; i < certs.size(); ++i) sk_X509_push(untrusted.get(), certs[i]);
  if (X509_STORE_CTX_init(ctx.get(), store_, certs[0], untrusted.get()) != 1) {
    result->errors.push_back("chain: out of memory");
    return false;
  }
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), now);
  if (X509_verify_cert(ctx.get()) != 1) {
    const int code = X509_STORE_CTX_get_error(ctx.get());
    result->badSignature = code == X509_V_ERR_CERT_SIGNATURE_FAILURE;
    result->errors.push_back("chain." + std::to_string(X509_STORE_CTX_get_error_depth(ctx.get())) +
                             ": " + X509_verify_cert_error_string(code));
    return false;
  }
  STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(ctx.get());
  X509* trusted = sk_X509_value(verified, sk_X509_num(verified) - 1);
  result->root = certificateDigest(trusted);
  X509_up_ref(trusted);
  anchor->reset(trusted);
  return true;
}

// The intermediates of a chain that verified whole, with the anchor it
// verified to: they are used only while all of them, and the anchor (which
// a chain may leave out), are valid.
void AttestationPolicy::remember(const std::string& key, const std::vector<X509*>& certs,
                                 X509* anchor, const std::string& root) const {
  auto entry = std::make_shared<Remembered>();
  entry->notAfter = std::numeric_limits<std::time_t>::max();
  entry->notBefore = std::numeric_limits<std::time_t>::min();
  std::vector<X509*> issuers(certs.begin() + 1, certs.end());
  issuers.push_back(anchor);
  for (X509* cert : issuers) {
    std::time_t from = 0, to = 0;
    if (!asn1Time(X509_get0_notBefore(cert), &from) || !asn1Time(X509_get0_notAfter(cert), &to)) {
      return;
    }
    entry->notBefore = std::max(entry->notBefore, from);
    entry->notAfter = std::min(entry->notAfter, to);
  }
  const unsigned char* subject = nullptr;
  std::size_t subjectSize = 0;
  if (X509_NAME_get0_der(X509_get_subject_name(certs[1]), &subject, &subjectSize) != 1) return;
  entry->key = X509_get0_pubkey(certs[1]);
  if (entry->key == nullptr) return;
  entry->subject.assign(reinterpret_cast<const char*>(subject), subjectSize);
  if (const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(certs[1])) {
    entry->keyId.assign(reinterpret_cast<const char*>(keyId->data),
                        static_cast<std::size_t>(keyId->length));
  }
  X509_up_ref(certs[1]);
  entry->issuer.reset(certs[1]);
  entry->root = root;
  std::lock_guard<std::mutex> lock(mutex_);
  if (remembered_.count(key) != 0) return;
  while (remembered_.size() >= settings_.rememberedChains && !rememberedOrder_.empty()) {
    remembered_.erase(rememberedOrder_.front());
    rememberedOrder_.pop_front();
  }
  remembered_.emplace(key, std::move(entry));
  rememberedOrder_.push_back(key);
}

AttestationResult AttestationPolicy::check(const std::vector<std::string>& chain) const {
  AttestationResult result;
  result.present = true;
  if (chain.empty() || chain.size() > kMaxChainCertificates) {
    result.errors.push_back("chain: " + std::to_string(chain.size()) + " certificates, not 1 to " +
                            std::to_string(kMaxChainCertificates));
    return result;
  }
  const std::time_t now = settings_.time ? *settings_.time : std::time(nullptr);
  std::string key;
  if (chain.size() > 1 && settings_.rememberedChains > 0) {
    key = issuersKey(chain);
    const std::shared_ptr<const Remembered> issuers = rememberedIssuers(key, now);
    if (issuers && checkLeafOnly(*issuers, chain[0], now, &result)) return result;
  }
  X509Ptr leaf = parseCertificate(chain[0]);
  if (!leaf) {
    result.errors.push_back("chain.0: not a DER certificate of at most " +
                            std::to_string(kMaxCertificateBytes) + " bytes");
    ERR_clear_error();
    return result;
  }
  readLeafExtension(leaf.get(), &result);
  const bool chainOk = verifyChain(chain, leaf.get(), key, now, &result);
  if (const std::string* status = revocation(serialHex(leaf.get()))) {
    result.revoked = true;
    result.errors.push_back("chain.0: serial " + serialHex(leaf.get()) +
                            " on the status list: " + *status);
  }
  judgeDescription(chainOk, &result);
  return result;
}

std::shared_ptr<const AttestationPolicy::Remembered> AttestationPolicy::rememberedIssuers(
    const std::string& key, std::time_t now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = remembered_.find(key);
  if (found == remembered_.end() || now < found->second->notBefore ||
      now >= found->second->notAfter) {
    return nullptr;
  }
  return found->second;
}

// The check of a leaf whose issuers are remembered: the same errors, in the
// same order, as the whole chain's check gives. False, with *result as it
// was, for a leaf this reader does not take; the whole check decides then.
bool AttestationPolicy::checkLeafOnly(const Remembered& issuers, const std::string& der,
                                      std::time_t now, AttestationResult* result) const {
  LeafCertificate leaf;
  if (der.size() > kMaxCertificateBytes || !readLeafCertificate(der, &leaf) ||
      leaf.issuer != issuers.subject ||
      (!leaf.authorityKeyId.empty() && leaf.authorityKeyId != issuers.keyId)) {
    return false;
  }
  const LeafSignature signature = checkLeafSignature(leaf, issuers.key);
  ERR_clear_error();
  if (signature == LeafSignature::kUnknownAlgorithm) return false;
  if (leaf.keyDescriptions.size() != 1) {
    result->errors.push_back(leaf.keyDescriptions.empty()
                                 ? "chain.0: no key attestation extension"
                                 : "chain.0: the key attestation extension repeated");
  } else {
    readDescription(leaf.keyDescriptions[0], result);
  }
  int code = X509_V_OK;
  if (signature != LeafSignature::kGood) {
    code = X509_V_ERR_CERT_SIGNATURE_FAILURE;
  } else if (now < leaf.notBefore) {
    code = X509_V_ERR_CERT_NOT_YET_VALID;
  } else if (now >= leaf.notAfter) {
    code = X509_V_ERR_CERT_HAS_EXPIRED;
  }
  result->badSignature = code == X509_V_ERR_CERT_SIGNATURE_FAILURE;
  if (code != X509_V_OK) {
    result->errors.push_back(std::string("chain.0: ") + X509_verify_cert_error_string(code));
  } else {
    result->root = issuers.root;
  }
  const std::string serial = serialText(leaf.serial);
  if (const std::string* status = revocation(serial)) {
    result->revoked = true;
    result->errors.push_back("chain.0: serial " + serial + " on the status list: " + *status);
  }
  judgeDescription(code == X509_V_OK, result);
  return true;
}

bool AttestationPolicy::verifyChain(const std::vector<std::string>& chain, X509* leaf,
                                    const std::string& key, std::time_t now,
                                    AttestationResult* result) const {
  std::vector<X509Ptr> owned;
  std::vector<X509*> certs = {leaf};
  bool usable = true;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    owned.push_back(parseCertificate(chain[i]));
    const std::string where = "chain." + std::to_string(i);
    if (!owned.back()) {
      result->errors.push_back(where + ": not a DER certificate of at most " +
                               std::to_string(kMaxCertificateBytes) + " bytes");
      ERR_clear_error();
      return false;
    }
    certs.push_back(owned.back().get());
    if (hasKeyDescription(certs.back())) {
      result->errors.push_back(where +
                               ": a key attestation extension outside the attested key's "
                               "certificate");
      usable = false;
    }
    if (const std::string* status = revocation(serialHex(certs.back()))) {
      result->revoked = true;
      result->errors.push_back(where + ": serial " + serialHex(certs.back()) +
                               " on the status list: " + *status);
      usable = false;
    }
  }
  X509Ptr anchor;
  if (store_ == nullptr || !verifyWhole(certs, now, result, &anchor)) {
    ERR_clear_error();
    return false;
  }
  if (usable && !key.empty()) remember(key, certs, anchor.get(), result->root);
  return usable;
}

void AttestationPolicy::judgeDescription(bool chainOk, AttestationResult* result) const {
  if (!result->description) return;
  const KeyDescription& description = *result->description;
  const bool hardware = description.attestationLevel != SecurityLevel::kSoftware;
  if (!hardware) result->errors.push_back("attestation: the key is not in secure hardware");
  result->verified = chainOk && hardware && !result->revoked;
  if (settings_.challenge) {
    result->challengeOk = description.challenge == *settings_.challenge;
    if (!*result->challengeOk) result->errors.push_back("challenge: not the one issued");
  }
  if (settings_.apps.empty()) return;
  const ApplicationId* app = attestedApplication(description);
  bool ok = app != nullptr && !app->packages.empty() && !app->signingDigests.empty();
  for (std::size_t p = 0; ok && p < app->packages.size(); ++p) {
    bool known = false;
    for (const AttestationApp& accepted : settings_.apps) {
      known = known || accepted.package == app->packages[p].name;
    }
    ok = known;
  }
  // Each signer must be one accepted for one of the attested packages.
  for (std::size_t d = 0; ok && d < app->signingDigests.size(); ++d) {
    bool known = false;
    for (const AttestationApp& accepted : settings_.apps) {
      if (accepted.signingDigest != app->signingDigests[d]) continue;
      for (const PackageInfo& package : app->packages) {
        known = known || accepted.package == package.name;
      }
    }
    ok = known;
  }
  result->appOk = ok;
  if (!ok) result->errors.push_back("app: not a package and signer this server accepts");
}

namespace {

// The list that holds what the secure hardware itself enforces: the
// hardware list, or the software one for a key outside secure hardware.
const AuthorizationList& enforcingList(const KeyDescription& description) {
  return description.attestationLevel == SecurityLevel::kSoftware ? description.softwareEnforced
                                                                  : description.hardwareEnforced;
}

template <typename T>
const std::optional<T>& eitherList(const KeyDescription& description,
                                   std::optional<T> AuthorizationList::*field) {
  const std::optional<T>& hardware = description.hardwareEnforced.*field;
  return hardware ? hardware : description.softwareEnforced.*field;
}

const std::optional<std::string>& attestedId(const KeyDescription& description,
                                             std::optional<std::string> AttestedIds::*field) {
  const std::optional<std::string>& hardware = description.hardwareEnforced.ids.*field;
  return hardware ? hardware : description.softwareEnforced.ids.*field;
}

// Attested ids are bytes; the assessment shows them as ASCII.
std::string printable(std::string_view bytes) {
  std::string text(bytes);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  }
  return text;
}

struct AttestedIdField {
  const char* name;
  std::optional<std::string> AttestedIds::*field;
  const char* documentPath;  // the document's own value; null when it has none
};

constexpr AttestedIdField kAttestedIds[] = {
    {"brand", &AttestedIds::brand, "unique.br_list.br"},
    {"device", &AttestedIds::device, nullptr},
    {"product", &AttestedIds::product, "unique.br_list.product"},
    {"manufacturer", &AttestedIds::manufacturer, "unique.br_list.man"},
    {"model", &AttestedIds::model, "unique.br_list.model"},
};

// The numbers the assessment reports, in its order.
const std::pair<const char*, std::optional<std::uint64_t> AuthorizationList::*> kPatchFields[] = {
    {"os_version", &AuthorizationList::osVersion},
    {"os_patch_level", &AuthorizationList::osPatchLevel},
    {"vendor_patch_level", &AuthorizationList::vendorPatchLevel},
    {"boot_patch_level", &AuthorizationList::bootPatchLevel},
};

constexpr const char* kAppErrorKinds[] = {"unsupported", "timeout", "failed"};
constexpr const char* kReleasePath = "unique.br_list.release";
constexpr const char* kApiLevelPath = "unique.br_list.api";
// Key attestation came with this API level.
constexpr long kFirstAttestationApi = 24;

void appendQuoted(std::string_view text, std::string* out) {
  out->push_back('"');
  appendJsonEscaped(text, out);
  out->push_back('"');
}

template <typename T>
void appendNumber(const std::optional<T>& value, std::string* out) {
  out->append(value ? std::to_string(*value) : "null");
}

void appendFlag(const std::optional<bool>& value, std::string* out) {
  out->append(!value ? "null" : *value ? "true" : "false");
}

void appendHexOrNull(const std::string* bytes, std::string* out) {
  if (bytes == nullptr) {
    out->append("null");
  } else {
    appendQuoted(hexText(*bytes), out);
  }
}

std::optional<std::string> documentText(const JsonDocument& doc, const JsonValue* base,
                                        const char* path) {
  std::string_view text;
  if (path == nullptr || !jsonString(doc.find(base, path), &text) || text.empty() ||
      text == kUnknownPlaceholder) {
    return std::nullopt;
  }
  return std::string(text);
}

// Makers write some ids in another case in the build properties than in
// what they provision for attestation ("google", "Google").
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

long leadingNumber(std::string_view text) {
  long value = 0;
  std::size_t i = 0;
  for (; i < text.size() && i < 6 && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return i == 0 ? -1 : value;
}

std::vector<std::string> chainOf(const JsonDocument& doc, const JsonValue& chain,
                                 AttestationResult* result) {
  std::vector<std::string> der;
  std::size_t index = 0;
  for (const JsonValue* item = doc.firstChild(chain); item != nullptr;
       item = doc.nextSibling(*item), ++index) {
    if (index == kMaxChainCertificates) {
      result->errors.push_back("chain: " + std::to_string(chain.childCount) +
                               " certificates, not 1 to " + std::to_string(kMaxChainCertificates));
      return {};
    }
    std::string_view text;
    std::string bytes;
    if (!jsonString(item, &text) || text.size() > (kMaxCertificateBytes + 2) / 3 * 4 ||
        !decodeStandardBase64(text, &bytes)) {
      result->errors.push_back("chain." + std::to_string(index) +
                               ": not padded Base64 of at most " +
                               std::to_string(kMaxCertificateBytes) + " bytes");
      return {};
    }
    der.push_back(std::move(bytes));
  }
  return der;
}

}  // namespace

const ApplicationId* attestedApplication(const KeyDescription& description) {
  const std::optional<ApplicationId>& app =
      eitherList(description, &AuthorizationList::applicationId);
  return app ? &*app : nullptr;
}

AttestationResult checkDocumentAttestation(const JsonDocument& doc, const JsonValue* base,
                                           const AttestationPolicy* policy) {
  AttestationResult result;
  const JsonValue* entry = doc.member(base, "attestation");
  if (entry == nullptr) {
    const long api = leadingNumber(documentText(doc, base, kApiLevelPath).value_or(""));
    if (policy != nullptr && api >= kFirstAttestationApi) {
      result.errors.push_back("attestation: none, though API level " + std::to_string(api) +
                              " has key attestation");
    }
    return result;
  }
  std::string_view kind;
  if (jsonString(doc.member(entry, "error"), &kind)) {
    const bool known = std::any_of(std::begin(kAppErrorKinds), std::end(kAppErrorKinds),
                                   [&](const char* name) { return kind == name; });
    result.errors.push_back("attestation: the app could not attest: " +
                            std::string(known ? kind : "an unknown kind"));
    return result;
  }
  const JsonValue* chain = doc.member(entry, "chain");
  if (chain == nullptr || chain->type != JsonType::kArray) {
    result.errors.push_back("attestation: neither a chain nor an error");
    return result;
  }
  const std::vector<std::string> der = chainOf(doc, *chain, &result);
  if (!result.errors.empty()) {
    result.present = true;
    return result;
  }
  if (policy != nullptr) return policy->check(der);
  // Read only: what it claims, and that nothing could check it.
  static const AttestationPolicy* const kReader = [] {
    AttestationSettings settings;
    settings.rememberedChains = 0;
    return AttestationPolicy::load(settings)->release();
  }();
  result = kReader->check(der);
  result.verified = false;
  result.errors.insert(result.errors.begin(), "attestation: no trust anchors to check it against");
  return result;
}

namespace {

void appendTextOrNull(const char* text, std::string* out) {
  if (text == nullptr) {
    out->append("null");
  } else {
    appendQuoted(text, out);
  }
}

void appendRootOfTrust(const KeyDescription* d, std::string* out) {
  const RootOfTrust* trust = nullptr;
  if (d != nullptr && enforcingList(*d).rootOfTrust) trust = &*enforcingList(*d).rootOfTrust;
  out->append(",\"security_level\":");
  appendTextOrNull(d ? securityLevelName(d->attestationLevel) : nullptr, out);
  out->append(",\"device_locked\":");
  appendFlag(trust ? std::optional<bool>(trust->deviceLocked) : std::nullopt, out);
  out->append(",\"boot_state\":");
  appendTextOrNull(trust ? bootStateName(trust->bootState) : nullptr, out);
  out->append(",\"verified_boot_key\":");
  appendHexOrNull(trust ? &trust->verifiedBootKey : nullptr, out);
}

void appendApp(const ApplicationId* app, const std::optional<bool>& ok, std::string* out) {
  out->append(",\"app\":{\"packages\":[");
  for (std::size_t i = 0; app != nullptr && i < app->packages.size(); ++i) {
    if (i > 0) out->push_back(',');
    out->append("{\"name\":");
    appendQuoted(printable(app->packages[i].name), out);
    out->append(",\"version\":").append(std::to_string(app->packages[i].version)).append("}");
  }
  out->append("],\"signing_digests\":[");
  for (std::size_t i = 0; app != nullptr && i < app->signingDigests.size(); ++i) {
    if (i > 0) out->push_back(',');
    appendQuoted(hexText(app->signingDigests[i]), out);
  }
  out->append("],\"ok\":");
  appendFlag(ok, out);
  out->push_back('}');
}

void appendAttestedIds(const KeyDescription* d, std::string* out) {
  out->append(",\"attested\":{");
  for (std::size_t i = 0; i < std::size(kAttestedIds); ++i) {
    if (i > 0) out->push_back(',');
    out->append("\"").append(kAttestedIds[i].name).append("\":");
    const std::optional<std::string>* id = d ? &attestedId(*d, kAttestedIds[i].field) : nullptr;
    const std::string text = id != nullptr && *id ? printable(**id) : std::string();
    appendTextOrNull(text.empty() ? nullptr : text.c_str(), out);
  }
  out->push_back('}');
}

}  // namespace

std::size_t maxAttestationJsonBytes(std::size_t quotedLine) {
  // A text of n bytes as a JSON string: printable() leaves ASCII, of which
  // a quote or a backslash takes two bytes; hex takes two a byte.
  const auto quoted = [](std::size_t n) { return 2 * n + 3; };
  constexpr std::size_t kFrame = 768;   // names, numbers, booleans, brackets
  constexpr std::size_t kPackage = 64;  // {"name":...,"version":N},
  return kFrame + kMaxAttestationErrors * quotedLine + quoted(32) /* root digest */ +
         quoted(64) /* boot key */ + quoted(kMaxChallengeBytes) +
         kMaxPackages * (kPackage + quoted(kMaxPackageNameBytes)) +
         kMaxSigningDigests * quoted(64) + std::size(kAttestedIds) * quoted(kMaxIdBytes);
}

std::string challengeOkJson(const std::optional<bool>& ok) {
  std::string text = ",\"challenge_ok\":";
  appendFlag(ok, &text);
  return text;
}

void appendAttestationJson(const AttestationResult& result, std::string* out) {
  out->append("{\"present\":").append(result.present ? "true" : "false");
  out->append(",\"verified\":").append(result.verified ? "true" : "false");
  out->append(",\"errors\":[");
  for (std::size_t i = 0; i < result.errors.size(); ++i) {
    if (i > 0) out->push_back(',');
    appendQuoted(result.errors[i], out);
  }
  out->append("],\"root\":");
  appendTextOrNull(result.root.empty() ? nullptr : result.root.c_str(), out);
  const KeyDescription* d = result.description ? &*result.description : nullptr;
  appendRootOfTrust(d, out);
  for (const auto& [name, field] : kPatchFields) {
    out->append(",\"").append(name).append("\":");
    appendNumber(d ? eitherList(*d, field) : std::optional<std::uint64_t>(), out);
  }
  out->append(",\"challenge\":");
  appendHexOrNull(d ? &d->challenge : nullptr, out);
  out->append(challengeOkJson(result.challengeOk));
  appendApp(d ? attestedApplication(*d) : nullptr, result.appOk, out);
  appendAttestedIds(d, out);
  out->push_back('}');
}

void addAttestationSignals(const AttestationResult& result, const JsonDocument& doc,
                           const JsonValue* base, SignalReadings* readings) {
  // Each is a strong finding: the hardware signed it.
  const auto add = [&](Signal signal, const std::string& why) {
    SignalReading& reading = (*readings)[static_cast<std::size_t>(signal)];
    reading.strong = true;
    if (reading.evidence.size() < kMaxEvidencePerSignal) {
      reading.evidence.push_back("attestation: " + why);
    }
  };
  if (result.revoked) add(Signal::kTampered, "a certificate of the chain is on the status list");
  if (result.badSignature) add(Signal::kTampered, "a certificate's signature does not verify");
  if (!result.verified) return;
  if (result.appOk == false) add(Signal::kTampered, "the key belongs to another app or signer");
  if (result.challengeOk == false) add(Signal::kReplayed, "the chain answers another challenge");
  const KeyDescription& d = *result.description;
  if (const std::optional<RootOfTrust>& trust = enforcingList(d).rootOfTrust) {
    // A bootloader left open lets any system run with the device's keys.
    if (!trust->deviceLocked) add(Signal::kUnlockedBootloader, "the bootloader is unlocked");
    if (trust->bootState == BootState::kUnverified || trust->bootState == BootState::kFailed) {
      add(Signal::kUnlockedBootloader,
          std::string("verified boot state ") + bootStateName(trust->bootState));
    }
  }
  for (const AttestedIdField& field : kAttestedIds) {
    const std::optional<std::string>& attested = attestedId(d, field.field);
    const std::optional<std::string> claimed = documentText(doc, base, field.documentPath);
    if (attested && claimed && !sameIgnoringCase(printable(*attested), *claimed)) {
      add(Signal::kTampered, std::string("the attested ") + field.name + " is " +
                                 printable(*attested) + ", not " + *claimed);
    }
  }
  const std::optional<std::uint64_t>& os = eitherList(d, &AuthorizationList::osVersion);
  const long release = leadingNumber(documentText(doc, base, kReleasePath).value_or(""));
  if (os && *os != 0 && release >= 0 && static_cast<long>(*os / 10000) != release) {
    add(Signal::kTampered, "the attested OS version is " + std::to_string(*os) + ", not release " +
                               std::to_string(release));
  }
}

}  // namespace quillmar
