#include "tests/opener/test_keys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <vector>

#include "tests/opener/run_tool.h"
#include "tools/openssl_holders.h"

namespace quillmar::testing {

const TestKeys& testKeys() {
  static const TestKeys* keys = [] {
    auto* made = new TestKeys;
    made->dev = loadKeyDir(devKeyDir());
    made->devPublic = RsaPublicKey::fromBase64(made->dev.publicText);
    auto opener = PayloadOpener::fromPem(made->dev.privatePem, made->dev.ivText, {});
    if (!made->devPublic || !opener) {
      throw std::runtime_error("development keys: " + (opener ? std::string() : opener.error()));
    }
    made->devOpener = std::move(*opener);
    return made;
  }();
  return *keys;
}

std::string sealWithDevKey(std::string_view text, SealParts parts) {
  const TestKeys& keys = testKeys();
  return seal(text, *keys.devPublic, keys.dev.ivText, std::move(parts));
}

std::string otherPrivatePem() { return freshPair("0123456789abcdef").text.privatePem; }

std::string base64Of(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return out;
}

FreshPair freshPair(const std::string& ivText) {
  const PkeyPtr key(EVP_RSA_gen(1024));
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!key || !bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot make an RSA key");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  FreshPair pair;
  pair.text.privatePem.assign(data, static_cast<std::size_t>(size));
  pair.text.ivText = ivText;
  const int derSize = i2d_PUBKEY(key.get(), nullptr);
  if (derSize <= 0) throw std::runtime_error("cannot encode a public key");
  std::vector<unsigned char> der(static_cast<std::size_t>(derSize));
  unsigned char* end = der.data();
  i2d_PUBKEY(key.get(), &end);
  const std::string base64 =
      base64Of(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  pair.text.publicText = base64;
  pair.publicKey = RsaPublicKey::fromBase64(base64);
  return pair;
}

void writeKeyDir(const std::string& dir, const DevKeys& keys) {
  writeFile(dir + "/private.pem", keys.privatePem);
  writeFile(dir + "/public.txt", keys.publicText + "\n");
  writeFile(dir + "/iv.txt", keys.ivText + "\n");
}

}  // namespace quillmar::testing
