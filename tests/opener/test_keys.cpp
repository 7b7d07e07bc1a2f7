#include "tests/opener/test_keys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace quillmar::testing {

const TestKeys& testKeys() {
  static const TestKeys* keys = [] {
    auto* made = new TestKeys;
    made->dev = loadKeyDir(devKeyDir());
    made->devPublic = RsaPublicKey::fromBase64(made->dev.publicText);
    std::string error;
    made->devOpener = PayloadOpener::fromPem(made->dev.privatePem, made->dev.ivText, {}, &error);
    if (!made->devPublic || !made->devOpener)
      throw std::runtime_error("development keys: " + error);
    return made;
  }();
  return *keys;
}

std::string sealWithDevKey(std::string_view text, SealParts parts) {
  const TestKeys& keys = testKeys();
  return seal(text, *keys.devPublic, keys.dev.ivText, std::move(parts));
}

std::string otherPrivatePem() {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  BIO* bio = BIO_new(BIO_s_mem());
  if (!key || !bio ||
      PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot make an RSA key");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

}  // namespace quillmar::testing
