// The check of a document's Android key attestation: the certificate chain
// in the base object's "attestation" entry verified with OpenSSL against
// trust anchors, the revocation status list and the time; the key
// description of its leaf read; the challenge and the app's identity
// compared with what the server expects.
//
//   auto policy = quillmar::AttestationPolicy::load(settings);
//   if (!policy) die(policy.error());
//   quillmar::AssessOptions options;
//   options.attestation = policy->get();
//
// A policy is loaded once and shared: checks may run on any number of
// threads at once. It remembers verified intermediate certificates, so that
// the chains of one kind of phone cost the leaf's signature after the first.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/assess/json_reader.h"
#include "tools/assess/key_description.h"
#include "tools/assess/signals.h"
#include "tools/openssl_holders.h"
#include "tools/result.h"

namespace quillmar {

using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509_free>>;

inline constexpr std::size_t kMaxChainCertificates = 10;
inline constexpr std::size_t kMaxCertificateBytes = 16384;
inline constexpr const char* kKeyDescriptionOid = "1.3.6.1.4.1.11129.2.1.17";

// An app the server accepts: its package name and the SHA-256 digest of its
// signing certificate.
struct AttestationApp {
  std::string package;
  std::string signingDigest;  // 32 bytes
};

struct AttestationSettings {
  std::string rootsFile;            // PEM trust anchors; none: no chain verifies
  std::string statusFile;           // the status list JSON; none: no serial is revoked
  std::optional<std::time_t> time;  // the time chains are checked at; none: now
  // Bytes every chain must answer; none: challenge_ok stays null (the
  // worker's commit checks the challenges it issued).
  std::optional<std::string> challenge;
  std::vector<AttestationApp> apps;
  std::size_t rememberedChains = 1024;  // 0: verify every chain whole
};

// Parsers of the options' texts; false when malformed.
bool parseAttestationTime(std::string_view text, std::time_t* time);   // RFC 3339
bool parseAttestationApp(std::string_view text, AttestationApp* app);  // PACKAGE:SHA256HEX
bool parseHex(std::string_view hex, std::string* bytes);
std::string hexText(std::string_view bytes);

struct AttestationResult {
  bool present = false;   // the document carries a chain
  bool verified = false;  // the chain is genuine, current, unrevoked and from secure hardware
  std::vector<std::string> errors;
  std::string root;  // SHA-256 of the anchor's DER, hex
  std::optional<KeyDescription> description;
  bool revoked = false;       // a certificate of the chain is on the status list
  bool badSignature = false;  // a certificate is not signed by its issuer
  std::optional<bool> challengeOk;
  std::optional<bool> appOk;
};

class AttestationPolicy {
 public:
  static Result<std::unique_ptr<AttestationPolicy>> load(const AttestationSettings& settings);
  ~AttestationPolicy();
  AttestationPolicy(const AttestationPolicy&) = delete;
  AttestationPolicy& operator=(const AttestationPolicy&) = delete;

  const AttestationSettings& settings() const { return settings_; }
  // The check of a chain of DER certificates, leaf first.
  AttestationResult check(const std::vector<std::string>& chain) const;
  std::size_t rememberedCount() const;

 private:
  struct Remembered;
  explicit AttestationPolicy(AttestationSettings settings);
  Result<> loadStatus();
  bool verifyChain(const std::vector<std::string>& chain, X509* leaf, const std::string& key,
                   std::time_t now, AttestationResult* result) const;
  bool verifyWhole(const std::vector<X509*>& certs, std::time_t now, AttestationResult* result,
                   X509Ptr* anchor) const;
  std::shared_ptr<const Remembered> rememberedIssuers(const std::string& key,
                                                      std::time_t now) const;
  bool checkLeafOnly(const Remembered& issuers, const std::string& der, std::time_t now,
                     AttestationResult* result) const;
  void judgeDescription(bool chainOk, AttestationResult* result) const;
  const std::string* revocation(const std::string& serial) const;
  void remember(const std::string& key, const std::vector<X509*>& certs, X509* anchor,
                const std::string& root) const;

  AttestationSettings settings_;
  X509_STORE* store_ = nullptr;
  std::map<std::string, std::string> revoked_;  // serial hex -> status and reason
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const Remembered>> remembered_;
  mutable std::deque<std::string> rememberedOrder_;
};

// The application id of either list, the hardware's first.
const ApplicationId* attestedApplication(const KeyDescription& description);

// The document's attestation: its chain checked by policy, or (policy null)
// read only, with an error that nothing could verify it.
AttestationResult checkDocumentAttestation(const JsonDocument& doc, const JsonValue* base,
                                           const AttestationPolicy* policy);

// The assessment's "attestation" object.
void appendAttestationJson(const AttestationResult& result, std::string* out);

// The "challenge_ok" member of that object, with its leading comma, as it
// writes it: for a later writer that takes the challenge and sets it.
std::string challengeOkJson(const std::optional<bool>& ok);

// The errors an assessment keeps, each cut as its other lines are.
inline constexpr std::size_t kMaxAttestationErrors = 16;

// The most bytes appendAttestationJson writes, errors each at most
// quotedLine bytes and at most kMaxAttestationErrors of them.
std::size_t maxAttestationJsonBytes(std::size_t quotedLine);

// What the attestation says about the signals, as "attestation: why".
void addAttestationSignals(const AttestationResult& result, const JsonDocument& doc,
                           const JsonValue* base, SignalReadings* readings);

}  // namespace quillmar
