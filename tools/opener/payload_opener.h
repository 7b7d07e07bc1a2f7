// Opens sealed payloads: the AES-128-CBC ciphertext of a gzip stream followed
// by the 128-byte RSA block that wraps its 16-character key.
//
//   auto opener = quillmar::PayloadOpener::fromKeyFiles(pairs, {});
//   if (!opener) die(opener.error());
//   quillmar::OpenResult result = (*opener)->open(bytes);
//   if (!result) reply(quillmar::kOpenFailedMessage);  // log failureName(result.error())
//   else count(result->keyName);
//
// One opener holds a ring of loaded key pairs and nothing else that changes;
// open() is const and may be called from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/result.h"

namespace quillmar {

// The only thing a sender is ever told about a payload that did not open.
inline constexpr const char* kOpenFailedMessage = "cannot open payload";

// Why a payload did not open: for the server's own log, never for the sender.
enum class OpenFailure {
  kNone,
  kTooShort,        // fewer than 144 bytes
  kBadLength,       // ciphertext not a whole number of blocks
  kTooLarge,        // over the input limit
  kBadKey,          // the RSA block did not give a well-formed key
  kBadPadding,      // the last block's padding is wrong
  kBadGzip,         // not a single well-formed gzip member
  kTooLargeOutput,  // expands past the output limit
  kTrailingData,    // bytes after the gzip member
  kHashMismatch,    // the key's hash part does not match the text
  kBadBase64,       // the Base64 text does not decode
  kInternal,        // out of memory, or the crypto library failed
};

const char* failureName(OpenFailure failure);
// A short identifier of the kind ("bad_key", "bad_gzip"...), for counters
// and JSON keys.
const char* failureId(OpenFailure failure);
inline constexpr int kOpenFailureCount = static_cast<int>(OpenFailure::kInternal) + 1;

struct OpenLimits {
  std::size_t maxInputBytes = std::size_t{16} << 20;
  std::size_t maxOutputBytes = std::size_t{64} << 20;
};

// An opened payload: its document, and the pair that opened it (its place in
// the ring, and its name, which lives as long as the opener).
struct OpenedPayload {
  std::string text;
  std::size_t keyIndex = 0;
  std::string_view keyName;
};

using OpenResult = Result<OpenedPayload, OpenFailure>;

// kNone for an opened payload.
inline OpenFailure failureOf(const OpenResult& result) {
  return result ? OpenFailure::kNone : result.error();
}

// One pair of a ring, from memory: an RSA 1024-bit private key in PEM
// (PKCS#8 or PKCS#1, not encrypted) and the 16 printable ASCII characters of
// the IV text built into the library. The name is what results report.
struct KeyPairText {
  std::string name;
  std::string privatePem;
  std::string ivText;
};

// One pair of a ring, from files; the IV file may end with one line break.
struct KeyPairFiles {
  std::string name;
  std::string keyPath;
  std::string ivPath;
};

// A payload carries no key id: open() tries the pairs in ring order. The RSA
// block of a wrong pair fails the key-form check, which costs one RSA
// operation per pair tried; the first pair whose key has the right form
// decides the result.
class PayloadOpener {
 public:
  // A ring of the given pairs, at least one, with distinct names and keys;
  // or why not.
  static Result<std::unique_ptr<PayloadOpener>> fromKeyPairs(const std::vector<KeyPairText>& pairs,
                                                             const OpenLimits& limits);
  static Result<std::unique_ptr<PayloadOpener>> fromKeyFiles(const std::vector<KeyPairFiles>& pairs,
                                                             const OpenLimits& limits);
  // A ring of one pair named "key".
  static Result<std::unique_ptr<PayloadOpener>> fromPem(std::string_view pemText,
                                                        std::string_view ivText,
                                                        const OpenLimits& limits);
  // A ring of one pair named after keyPath.
  static Result<std::unique_ptr<PayloadOpener>> fromFiles(const std::string& keyPath,
                                                          const std::string& ivPath,
                                                          const OpenLimits& limits);

  ~PayloadOpener();
  PayloadOpener(const PayloadOpener&) = delete;
  PayloadOpener& operator=(const PayloadOpener&) = delete;

  OpenResult open(const std::uint8_t* data, std::size_t size) const;
  OpenResult open(std::string_view bytes) const;
  // The payload as Base64 text, standard or URL-safe.
  OpenResult openBase64(std::string_view text) const;

  const OpenLimits& limits() const { return limits_; }
  std::size_t keyCount() const;
  // The names in ring order.
  const std::string& keyName(std::size_t index) const;
  // "sha256:" and the first 16 hex digits of the SHA-256 of the pair's
  // public key (SubjectPublicKeyInfo, DER): what quillmar-keygen and
  // quillmar-profile --version print for the key a library is built with.
  const std::string& keyFingerprint(std::size_t index) const;

 private:
  struct Ring;
  PayloadOpener(std::unique_ptr<Ring> ring, const OpenLimits& limits);
  // labels[i] prefixes the error of pairs[i]; an empty label none.
  static Result<std::unique_ptr<PayloadOpener>> load(const std::vector<KeyPairText>& pairs,
                                                     const std::vector<std::string>& labels,
                                                     const OpenLimits& limits);

  std::unique_ptr<Ring> ring_;
  OpenLimits limits_;
};

}  // namespace quillmar
