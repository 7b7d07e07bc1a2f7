// Key attestation chains for tests and benchmarks, made with OpenSSL under a
// root of the test's own: a leaf whose key description says what the
// ChainSpec asks, one or more intermediates (kept and reused, as a phone model's
// are), and the root.
//
//   quillmar::test::TestPki pki;
//   quillmar::test::ChainSpec spec;
//   spec.level = 2;  // StrongBox
//   std::vector<std::string> der = pki.chain(spec);
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace quillmar::test {

// 2026-06-01T00:00:00Z: the time tests check chains at.
inline constexpr std::time_t kCheckTime = 1780272000;
inline constexpr std::time_t kDay = 86400;

struct ChainSpec {
  int level = 1;  // 0 software, 1 TEE, 2 StrongBox
  std::string challenge = "server-challenge-0001";
  bool locked = true;
  int bootState = 0;  // 0 verified, 1 self-signed, 2 unverified, 3 failed
  std::string bootKey = std::string(32, '\x5a');
  long osVersion = 140000;
  long osPatchLevel = 202604;
  long vendorPatchLevel = 20260405;
  long bootPatchLevel = 20260405;
  std::string package = "com.example.shop";
  long packageVersion = 42;
  std::string signer = std::string(32, '\x11');  // SHA-256 of the signing certificate
  std::string brand = "google", device = "husky", product = "husky", manufacturer = "Google",
              model = "Pixel 8 Pro";
  std::time_t leafNotBefore = kCheckTime - 30 * kDay;
  std::time_t leafNotAfter = kCheckTime + 365 * kDay;
  long leafSerial = 0;    // 0: the next free one
  int intermediates = 1;  // between the leaf and the root
  int family = 0;         // chains of one family share their intermediates
  bool breakLeafSignature = false;
  bool dropFirstIntermediate = false;
  bool includeRoot = true;
  bool extraSelfSignedRoot = false;
  bool extensionOnIntermediate = false;  // a fresh intermediate that carries one
  bool repeatOsVersion = false;
  bool criticalUnknownExtension = false;  // on the leaf
  bool wrongAuthorityKeyId = false;       // the leaf names another issuer key
  std::string extension;                  // raw key description DER in place of the made one
};

class TestPki {
 public:
  // rsaRootBits 0: an EC P-256 root; else an RSA root of that size.
  explicit TestPki(int rsaRootBits = 0);
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  std::string rootPem() const;
  std::string rootDigestHex() const;
  std::vector<std::string> chain(const ChainSpec& spec);
  // The serial of a family's intermediate (index 0 next to the leaf), hex.
  std::string intermediateSerialHex(int family, int index);
  // The key description DER a spec gives.
  static std::string keyDescription(const ChainSpec& spec);

 private:
  struct Authority;
  Authority& intermediate(int family, int index, int count);
  std::unique_ptr<Authority> root_;
  std::vector<std::unique_ptr<Authority>> intermediates_;
  long nextSerial_ = 0x1000;
};

// Standard padded Base64.
std::string base64(const std::string& bytes);

}  // namespace quillmar::test
