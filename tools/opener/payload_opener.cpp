#include "tools/opener/payload_opener.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "tools/opener/base64.h"
#include "tools/opener/constant_time.h"
#include "tools/opener/gunzip.h"
#include "tools/opener/key_text.h"
#include "tools/openssl_holders.h"

namespace quillmar {
namespace {

constexpr std::size_t kRsaBlockBytes = 128;
constexpr std::size_t kAesBlockBytes = 16;
constexpr std::size_t kIvBytes = 16;
constexpr std::size_t kMaxKeyFileBytes = std::size_t{64} * 1024;
// OpenSSL counts in int; long ciphertexts are decrypted in slices.
constexpr std::size_t kMaxCipherSlice = std::size_t{1} << 30;

// Never prompts: an encrypted key file is refused instead.
int noPassphrase(char*, int, int, void*) { return -1; }

std::string lastOpensslError(const char* what) {
  std::string message = what;
  const unsigned long code = ERR_peek_last_error();
  if (code != 0) {
    char detail[256];
    ERR_error_string_n(code, detail, sizeof detail);
    message += ": ";
    message += detail;
  }
  ERR_clear_error();
  return message;
}

bool isIvText(std::string_view text) {
  if (text.size() != kIvBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool readSmallFile(const std::string& path, std::string* content, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || content->size() > kMaxKeyFileBytes) {
    *error = "cannot read " + path + (in.bad() ? "" : ": file too large");
    return false;
  }
  return true;
}

}  // namespace

const char* failureName(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kNone:
      return "none";
    case OpenFailure::kTooShort:
      return "too short";
    case OpenFailure::kBadLength:
      return "length not a whole number of blocks";
    case OpenFailure::kTooLarge:
      return "over the input limit";
    case OpenFailure::kBadKey:
      return "bad key block";
    case OpenFailure::kBadPadding:
      return "bad padding";
    case OpenFailure::kBadGzip:
      return "bad gzip stream";
    case OpenFailure::kTooLargeOutput:
      return "over the output limit";
    case OpenFailure::kTrailingData:
      return "data after the gzip member";
    case OpenFailure::kHashMismatch:
      return "hash part does not match";
    case OpenFailure::kBadBase64:
      return "bad Base64";
    case OpenFailure::kInternal:
      return "internal failure";
  }
  return "unknown";
}

// Everything here is made once when the key is loaded and only read afterwards.
struct PayloadOpener::Crypto {
  PkeyPtr key;
  // Ready for PKCS#1 v1.5 decryption and never used itself: each open takes a
  // duplicate, which skips the algorithm fetch and only reads this one.
  PkeyCtxPtr rsaTemplate;
  CipherPtr aes;
  MdPtr sha256;
};

std::unique_ptr<PayloadOpener> PayloadOpener::fromPem(std::string_view pemText,
                                                      std::string_view ivText,
                                                      const OpenLimits& limits,
                                                      std::string* error) {
  if (!isIvText(ivText)) {
    *error = "the IV text must be 16 printable ASCII characters";
    return nullptr;
  }
  if (pemText.size() > kMaxKeyFileBytes) {
    *error = "the private key text is too large";
    return nullptr;
  }
  BioPtr bio(BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())));
  if (!bio) {
    *error = lastOpensslError("cannot read the private key");
    return nullptr;
  }
  auto crypto = std::make_unique<Crypto>();
  crypto->key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
  if (!crypto->key) {
    *error = lastOpensslError("not an unencrypted PEM private key");
    return nullptr;
  }
  if (!EVP_PKEY_is_a(crypto->key.get(), "RSA") || EVP_PKEY_get_bits(crypto->key.get()) != 1024) {
    *error = "the private key is not an RSA 1024-bit key";
    return nullptr;
  }
  crypto->rsaTemplate.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, crypto->key.get(), nullptr));
  if (!crypto->rsaTemplate || EVP_PKEY_decrypt_init(crypto->rsaTemplate.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(crypto->rsaTemplate.get(), RSA_PKCS1_PADDING) != 1) {
    *error = lastOpensslError("cannot prepare RSA decryption");
    return nullptr;
  }
  crypto->aes.reset(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
  crypto->sha256.reset(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
  if (!crypto->aes || !crypto->sha256) {
    *error = lastOpensslError("AES-128-CBC or SHA-256 is not available");
    return nullptr;
  }
  return std::unique_ptr<PayloadOpener>(new PayloadOpener(std::move(crypto), ivText, limits));
}

std::unique_ptr<PayloadOpener> PayloadOpener::fromFiles(const std::string& keyPath,
                                                        const std::string& ivPath,
                                                        const OpenLimits& limits,
                                                        std::string* error) {
  std::string pem;
  std::string iv;
  if (!readSmallFile(keyPath, &pem, error) || !readSmallFile(ivPath, &iv, error)) return nullptr;
  if (!iv.empty() && iv.back() == '\n') iv.pop_back();
  if (!iv.empty() && iv.back() == '\r') iv.pop_back();
  if (!isIvText(iv)) {
    *error = ivPath + ": must hold 16 printable ASCII characters";
    return nullptr;
  }
  auto opener = fromPem(pem, iv, limits, error);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!opener) *error = keyPath + ": " + *error;
  return opener;
}

PayloadOpener::PayloadOpener(std::unique_ptr<Crypto> crypto, std::string_view ivText,
                             const OpenLimits& limits)
    : crypto_(std::move(crypto)), limits_(limits) {
  std::memcpy(iv_, ivText.data(), kIvBytes);
}

PayloadOpener::~PayloadOpener() = default;

// A bad block must look like a good one until the key is used: the block is
// decrypted next to a random stand-in key, and the result is picked by mask,
// so neither the time taken nor the error queue tells the two apart.
OpenFailure PayloadOpener::unwrapKey(const std::uint8_t* block, std::uint8_t key[kKeyBytes]) const {
  std::uint8_t standIn[kKeyBytes];
  if (RAND_bytes(standIn, sizeof standIn) != 1) {
    ERR_clear_error();
    return OpenFailure::kInternal;
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_dup(crypto_->rsaTemplate.get()));
  if (!ctx) {
    ERR_clear_error();
    return OpenFailure::kInternal;
  }
  std::uint8_t plain[kRsaBlockBytes] = {};
  std::size_t plainSize = sizeof plain;
  const int rc = EVP_PKEY_decrypt(ctx.get(), plain, &plainSize, block, kRsaBlockBytes);
  ERR_clear_error();
  const unsigned good = ctEqMask(static_cast<unsigned>(rc), 1) & ctEqMask(plainSize, kKeyBytes);
  for (std::size_t i = 0; i < kKeyBytes; ++i) key[i] = ctSelect(good, plain[i], standIn[i]);
  OPENSSL_cleanse(plain, sizeof plain);
  OPENSSL_cleanse(standIn, sizeof standIn);
  return isWellFormedKey(key) ? OpenFailure::kNone : OpenFailure::kBadKey;
}

OpenFailure PayloadOpener::decryptCiphertext(const std::uint8_t* data, std::size_t size,
                                             const std::uint8_t key[kKeyBytes],
                                             std::string* gzip) const {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), crypto_->aes.get(), key, iv_, nullptr) != 1) {
    ERR_clear_error();
    return OpenFailure::kInternal;
  }
  gzip->resize(size + kAesBlockBytes);
  auto* out = reinterpret_cast<unsigned char*>(gzip->data());
  std::size_t written = 0;
  for (std::size_t done = 0; done < size;) {
    const std::size_t slice = std::min(size - done, kMaxCipherSlice);
    int n = 0;
    if (EVP_DecryptUpdate(ctx.get(), out + written, &n, data + done, static_cast<int>(slice)) !=
        1) {
      ERR_clear_error();
      return OpenFailure::kInternal;
    }
    done += slice;
    written += static_cast<std::size_t>(n);
  }
  int last = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1) {
    ERR_clear_error();
    return OpenFailure::kBadPadding;
  }
  gzip->resize(written + static_cast<std::size_t>(last));
  return OpenFailure::kNone;
}

OpenResult PayloadOpener::open(const std::uint8_t* data, std::size_t size) const {
  OpenResult result;
  auto fail = [&result](OpenFailure failure) {
    result.text.clear();
    result.failure = failure;
    return std::move(result);
  };
  if (size < kRsaBlockBytes + kAesBlockBytes) return fail(OpenFailure::kTooShort);
  if (size > limits_.maxInputBytes) return fail(OpenFailure::kTooLarge);
  const std::size_t cipherSize = size - kRsaBlockBytes;
  if (cipherSize % kAesBlockBytes != 0) return fail(OpenFailure::kBadLength);

  try {
    std::uint8_t key[kKeyBytes];
    OpenFailure failure = unwrapKey(data + cipherSize, key);
    std::string gzip;
    if (failure == OpenFailure::kNone) failure = decryptCiphertext(data, cipherSize, key, &gzip);
    if (failure == OpenFailure::kNone) {
      failure = gunzipMember(reinterpret_cast<const std::uint8_t*>(gzip.data()), gzip.size(),
                             limits_.maxOutputBytes, &result.text);
    }
    if (failure != OpenFailure::kNone) {
      OPENSSL_cleanse(key, sizeof key);
      return fail(failure);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (EVP_Digest(result.text.data(), result.text.size(), digest, nullptr, crypto_->sha256.get(),
                   nullptr) != 1) {
      ERR_clear_error();
      OPENSSL_cleanse(key, sizeof key);
      return fail(OpenFailure::kInternal);
    }
    char expected[8];
    hashPart(digest, expected);
    const bool matches = CRYPTO_memcmp(expected, key + kRandomPartBytes, sizeof expected) == 0;
    OPENSSL_cleanse(key, sizeof key);
    if (!matches) return fail(OpenFailure::kHashMismatch);
    return result;
  } catch (const std::bad_alloc&) {
    return fail(OpenFailure::kInternal);
  }
}

OpenResult PayloadOpener::open(std::string_view bytes) const {
  return open(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

OpenResult PayloadOpener::openBase64(std::string_view text) const {
  OpenResult result;
  // Generous room for line breaks; the decoded size is checked again by open().
  if (text.size() / 2 > limits_.maxInputBytes) {
    result.failure = OpenFailure::kTooLarge;
    return result;
  }
  std::string bytes;
  try {
    if (!decodeBase64(text, &bytes)) {
      result.failure = OpenFailure::kBadBase64;
      return result;
    }
  } catch (const std::bad_alloc&) {
    result.failure = OpenFailure::kInternal;
    return result;
  }
  return open(bytes);
}

}  // namespace quillmar
