// A test-only sealer written straight from the payload layout: gzip of the
// text, AES-128-CBC with PKCS#5 padding under the 16-character key, then the
// key under RSA PKCS#1 v1.5. Each step is separate so tests can break one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quillmar::testing {

std::string gzipBytes(std::string_view data);
// A valid gzip member of `mebibytes` MiB of zero bytes, made without
// compressing them all: after a full flush every MiB compresses alike.
std::string gzipBomb(std::size_t mebibytes);
// Upper-case hex of the first 4 SHA-256 digest bytes.
std::string hashPart(std::string_view text);
// 8 characters drawn from the key alphabet.
std::string randomKeyPart();
// With padding false the data must already be whole blocks.
std::string aesCbcEncrypt(std::string_view data, std::string_view key, std::string_view iv,
                          bool padding = true);

class RsaPublicKey {
 public:
  // The Base64 text of a DER SubjectPublicKeyInfo, as in public.txt.
  static std::unique_ptr<RsaPublicKey> fromBase64(std::string_view text);
  ~RsaPublicKey();
  std::string wrap(std::string_view keyBytes) const;

 private:
  struct Key;
  explicit RsaPublicKey(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

// The pieces of one payload; seal() fills what a test leaves empty.
struct SealParts {
  std::string randomPart;  // default: randomKeyPart()
  std::string hashPart;    // default: hashPart(text)
  std::string gzip;        // default: gzipBytes(text)
  std::string keyBytes;    // default: randomPart + hashPart
};

std::string seal(std::string_view text, const RsaPublicKey& key, std::string_view iv,
                 SealParts parts = {});

// The development keys of the source tree.
struct DevKeys {
  std::string privatePem;
  std::string publicText;
  std::string ivText;
};
DevKeys loadKeyDir(const std::string& dir);
std::string devKeyDir();
std::string readFileBytes(const std::string& path);

}  // namespace quillmar::testing
