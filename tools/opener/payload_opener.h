// Opens sealed payloads: the AES-128-CBC ciphertext of a gzip stream followed
// by the 128-byte RSA block that wraps its 16-character key.
//
//   std::string error;
//   auto opener = quillmar::PayloadOpener::fromFiles(keyPath, ivPath, {}, &error);
//   quillmar::OpenResult result = opener->open(bytes);
//   if (!result.ok()) reply(quillmar::kOpenFailedMessage);  // log failureName(result.failure)
//
// One opener holds the loaded key and nothing else that changes; open() is
// const and may be called from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

struct OpenLimits {
  std::size_t maxInputBytes = std::size_t{16} << 20;
  std::size_t maxOutputBytes = std::size_t{64} << 20;
};

struct OpenResult {
  std::string text;
  OpenFailure failure = OpenFailure::kNone;

  bool ok() const { return failure == OpenFailure::kNone; }
};

class PayloadOpener {
 public:
  // pemText: an RSA 1024-bit private key in PEM (PKCS#8 or PKCS#1, not
  // encrypted). ivText: the 16 printable ASCII characters built into the
  // library. On failure returns null and says why in *error.
  static std::unique_ptr<PayloadOpener> fromPem(std::string_view pemText, std::string_view ivText,
                                                const OpenLimits& limits, std::string* error);
  // The IV file holds the IV text, optionally followed by one line break.
  static std::unique_ptr<PayloadOpener> fromFiles(const std::string& keyPath,
                                                  const std::string& ivPath,
                                                  const OpenLimits& limits, std::string* error);

  ~PayloadOpener();
  PayloadOpener(const PayloadOpener&) = delete;
  PayloadOpener& operator=(const PayloadOpener&) = delete;

  OpenResult open(const std::uint8_t* data, std::size_t size) const;
  OpenResult open(std::string_view bytes) const;
  // The payload as Base64 text, standard or URL-safe.
  OpenResult openBase64(std::string_view text) const;

  const OpenLimits& limits() const { return limits_; }

 private:
  struct Crypto;
  PayloadOpener(std::unique_ptr<Crypto> crypto, std::string_view ivText, const OpenLimits& limits);
  OpenFailure unwrapKey(const std::uint8_t* block, std::uint8_t key[16]) const;
  OpenFailure decryptCiphertext(const std::uint8_t* data, std::size_t size,
                                const std::uint8_t key[16], std::string* gzip) const;

  std::unique_ptr<Crypto> crypto_;
  std::uint8_t iv_[16];
  OpenLimits limits_;
};

}  // namespace quillmar
