#include "tools/opener/payload_opener.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "tools/opener/base64.h"
#include "tools/opener/constant_time.h"
#include "tools/opener/gunzip.h"
#include "tools/opener/key_fingerprint.h"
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

// Reads a regular file of at most kMaxKeyFileBytes: never more than one
// byte past the limit, and never from a device, a FIFO or a folder.
Result<> readSmallFile(const std::string& path, std::string* content) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return fail("cannot read " + path + ": " + std::strerror(errno));
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("cannot read " + path + ": not a regular file");
  }
  content->assign(kMaxKeyFileBytes + 1, '\0');
  std::size_t size = 0;
  int readErrno = 0;
  while (size < content->size()) {
    const ssize_t n = ::read(fd, content->data() + size, content->size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readErrno = errno;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content->resize(size);
  if (readErrno != 0) {
    OPENSSL_cleanse(content->data(), content->size());
    return fail("cannot read " + path + ": " + std::strerror(readErrno));
  }
  if (size > kMaxKeyFileBytes) {
    OPENSSL_cleanse(content->data(), content->size());
    return fail("cannot read " + path + ": file too large");
  }
  return {};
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

const char* failureId(OpenFailure failure) {
  static constexpr const char* kIds[kOpenFailureCount] = {
      "none",     "too_short",        "bad_length",    "too_large",     "bad_key",    "bad_padding",
      "bad_gzip", "too_large_output", "trailing_data", "hash_mismatch", "bad_base64", "internal"};
  const auto index = static_cast<std::size_t>(failure);
  return index < kOpenFailureCount ? kIds[index] : "unknown";
}

namespace {

// One pair of the ring. Everything here is made once when the key is loaded
// and only read afterwards.
struct LoadedPair {
  std::string name;
  std::string fingerprint;
  PkeyPtr key;
  // Ready for PKCS#1 v1.5 decryption and never used itself: each open takes a
  // duplicate, which skips the algorithm fetch and only reads this one.
  PkeyCtxPtr rsaTemplate;
  std::uint8_t iv[kIvBytes] = {};
};

std::string publicKeyFingerprint(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) {
    ERR_clear_error();
    return "sha256:unknown";
  }
  std::string fingerprint = keyFingerprint(der, static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return fingerprint;
}

Result<> loadPair(const KeyPairText& text, LoadedPair* pair) {
  if (!isIvText(text.ivText)) {
    return fail("the IV text must be 16 printable ASCII characters");
  }
  if (text.privatePem.size() > kMaxKeyFileBytes) {
    return fail("the private key text is too large");
  }
  BioPtr bio(BIO_new_mem_buf(text.privatePem.data(), static_cast<int>(text.privatePem.size())));
  if (!bio) {
    return fail(lastOpensslError("cannot read the private key"));
  }
  pair->key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
  if (!pair->key) {
    return fail(lastOpensslError("not an unencrypted PEM private key"));
  }
  if (!EVP_PKEY_is_a(pair->key.get(), "RSA") || EVP_PKEY_get_bits(pair->key.get()) != 1024) {
    return fail("the private key is not an RSA 1024-bit key");
  }
  pair->rsaTemplate.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, pair->key.get(), nullptr));
  if (!pair->rsaTemplate || EVP_PKEY_decrypt_init(pair->rsaTemplate.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pair->rsaTemplate.get(), RSA_PKCS1_PADDING) != 1) {
    return fail(lastOpensslError("cannot prepare RSA decryption"));
  }
  pair->name = text.name;
  pair->fingerprint = publicKeyFingerprint(pair->key.get());
  std::memcpy(pair->iv, text.ivText.data(), kIvBytes);
  return {};
}

// A bad block must look like a good one until the key is used: the block is
// decrypted next to a random stand-in key, and the result is picked by mask,
// so neither the time taken nor the error queue tells the two apart.
OpenFailure unwrapKey(const LoadedPair& pair, const std::uint8_t* block,
                      std::uint8_t key[kKeyBytes]) {
  std::uint8_t standIn[kKeyBytes];
  if (RAND_bytes(standIn, sizeof standIn) != 1) {
    ERR_clear_error();
    return OpenFailure::kInternal;
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_dup(pair.rsaTemplate.get()));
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

OpenFailure decryptCiphertext(const EVP_CIPHER* aes, const std::uint8_t* iv,
                              const std::uint8_t* data, std::size_t size,
                              const std::uint8_t key[kKeyBytes], std::string* gzip) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aes, key, iv, nullptr) != 1) {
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

}  // namespace

struct PayloadOpener::Ring {
  std::vector<LoadedPair> pairs;
  CipherPtr aes;
  MdPtr sha256;
};

Result<std::unique_ptr<PayloadOpener>> PayloadOpener::load(const std::vector<KeyPairText>& pairs,
                                                           const std::vector<std::string>& labels,
                                                           const OpenLimits& limits) {
  if (pairs.empty()) return fail("no key pair given");
  auto ring = std::make_unique<Ring>();
  ring->pairs.resize(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (pairs[j].name == pairs[i].name) {
        return fail("two key pairs are named \"" + pairs[i].name + "\"");
      }
    }
    const Result<> loaded = loadPair(pairs[i], &ring->pairs[i]);
    if (!loaded)
      return fail(labels[i].empty() ? loaded.error() : labels[i] + ": " + loaded.error());
    // A second pair of the same key would never be reached: the first
    // decides every payload of that key.
    for (std::size_t j = 0; j < i; ++j) {
      if (EVP_PKEY_eq(ring->pairs[j].key.get(), ring->pairs[i].key.get()) == 1) {
        return fail("\"" + pairs[j].name + "\" and \"" + pairs[i].name +
                    "\" hold the same private key");
      }
    }
  }
  ring->aes.reset(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
  ring->sha256.reset(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
  if (!ring->aes || !ring->sha256) {
    return fail(lastOpensslError("AES-128-CBC or SHA-256 is not available"));
  }
  return std::unique_ptr<PayloadOpener>(new PayloadOpener(std::move(ring), limits));
}

Result<std::unique_ptr<PayloadOpener>> PayloadOpener::fromKeyPairs(
    const std::vector<KeyPairText>& pairs, const OpenLimits& limits) {
  std::vector<std::string> labels;
  labels.reserve(pairs.size());
  for (const KeyPairText& pair : pairs) labels.push_back(pair.name);
  return load(pairs, labels, limits);
}

Result<std::unique_ptr<PayloadOpener>> PayloadOpener::fromKeyFiles(
    const std::vector<KeyPairFiles>& pairs, const OpenLimits& limits) {
  std::vector<KeyPairText> texts(pairs.size());
  std::vector<std::string> labels;
  labels.reserve(pairs.size());
  auto cleanse = [&texts] {
    for (KeyPairText& text : texts) OPENSSL_cleanse(text.privatePem.data(), text.privatePem.size());
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const KeyPairFiles& files = pairs[i];
    std::string& iv = texts[i].ivText;
    Result<> read = readSmallFile(files.keyPath, &texts[i].privatePem);
    if (read) read = readSmallFile(files.ivPath, &iv);
    if (!read) {
      cleanse();
      return fail(read.error());
    }
    if (!iv.empty() && iv.back() == '\n') iv.pop_back();
    if (!iv.empty() && iv.back() == '\r') iv.pop_back();
    if (!isIvText(iv)) {
      cleanse();
      return fail(files.ivPath + ": must hold 16 printable ASCII characters");
    }
    texts[i].name = files.name;
    labels.push_back(files.keyPath);
  }
  auto opener = load(texts, labels, limits);
  cleanse();
  return opener;
}

Result<std::unique_ptr<PayloadOpener>> PayloadOpener::fromPem(std::string_view pemText,
                                                              std::string_view ivText,
                                                              const OpenLimits& limits) {
  const std::vector<KeyPairText> pairs = {{"key", std::string(pemText), std::string(ivText)}};
  auto opener = load(pairs, {""}, limits);
  OPENSSL_cleanse(const_cast<char*>(pairs[0].privatePem.data()), pairs[0].privatePem.size());
  return opener;
}

Result<std::unique_ptr<PayloadOpener>> PayloadOpener::fromFiles(const std::string& keyPath,
                                                                const std::string& ivPath,
                                                                const OpenLimits& limits) {
  return fromKeyFiles({{keyPath, keyPath, ivPath}}, limits);
}

PayloadOpener::PayloadOpener(std::unique_ptr<Ring> ring, const OpenLimits& limits)
    : ring_(std::move(ring)), limits_(limits) {}

PayloadOpener::~PayloadOpener() = default;

std::size_t PayloadOpener::keyCount() const { return ring_->pairs.size(); }

const std::string& PayloadOpener::keyName(std::size_t index) const {
  return ring_->pairs.at(index).name;
}

const std::string& PayloadOpener::keyFingerprint(std::size_t index) const {
  return ring_->pairs.at(index).fingerprint;
}

OpenResult PayloadOpener::open(const std::uint8_t* data, std::size_t size) const {
  if (size < kRsaBlockBytes + kAesBlockBytes) return fail(OpenFailure::kTooShort);
  if (size > limits_.maxInputBytes) return fail(OpenFailure::kTooLarge);
  const std::size_t cipherSize = size - kRsaBlockBytes;
  if (cipherSize % kAesBlockBytes != 0) return fail(OpenFailure::kBadLength);

  try {
    std::uint8_t key[kKeyBytes];
    OpenFailure failure = OpenFailure::kBadKey;
    const LoadedPair* pair = nullptr;
    for (const LoadedPair& candidate : ring_->pairs) {
      failure = unwrapKey(candidate, data + cipherSize, key);
      if (failure == OpenFailure::kBadKey) continue;
      pair = &candidate;
      break;
    }
    std::string gzip;
    OpenedPayload opened;
    if (failure == OpenFailure::kNone) {
      failure = decryptCiphertext(ring_->aes.get(), pair->iv, data, cipherSize, key, &gzip);
    }
    if (failure == OpenFailure::kNone) {
      failure = gunzipMember(reinterpret_cast<const std::uint8_t*>(gzip.data()), gzip.size(),
                             limits_.maxOutputBytes, &opened.text);
    }
    if (failure != OpenFailure::kNone) {
      OPENSSL_cleanse(key, sizeof key);
      return fail(failure);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (EVP_Digest(opened.text.data(), opened.text.size(), digest, nullptr, ring_->sha256.get(),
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
    opened.keyIndex = static_cast<std::size_t>(pair - ring_->pairs.data());
    opened.keyName = pair->name;
    return opened;
  } catch (const std::bad_alloc&) {
    return fail(OpenFailure::kInternal);
  }
}

OpenResult PayloadOpener::open(std::string_view bytes) const {
  return open(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

OpenResult PayloadOpener::openBase64(std::string_view text) const {
  // Generous room for line breaks; the decoded size is checked again by open().
  if (text.size() / 2 > limits_.maxInputBytes) return fail(OpenFailure::kTooLarge);
  std::string bytes;
  try {
    if (!decodeBase64(text, &bytes)) return fail(OpenFailure::kBadBase64);
  } catch (const std::bad_alloc&) {
    return fail(OpenFailure::kInternal);
  }
  return open(bytes);
}

}  // namespace quillmar
