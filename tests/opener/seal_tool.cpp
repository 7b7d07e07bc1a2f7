// quillmar-test-seal [--keys DIR] [--base64 | --gzip-only]: seals standard
// input with the public key and IV of DIR (the development keys by default);
// --gzip-only writes just the gzip stream that would be encrypted.
#include <openssl/evp.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tests/opener/reference_sealer.h"

namespace {

int run(int argc, char** argv) {
  using namespace quillmar::testing;
  std::string dir = devKeyDir();
  bool base64 = false;
  bool gzipOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keys" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--base64") {
      base64 = true;
    } else if (arg == "--gzip-only") {
      gzipOnly = true;
    } else {
      std::fprintf(stderr, "usage: quillmar-test-seal [--keys DIR] [--base64 | --gzip-only]\n");
      return 2;
    }
  }
  const DevKeys keys = loadKeyDir(dir);
  const auto publicKey = RsaPublicKey::fromBase64(keys.publicText);
  if (!publicKey) {
    std::fprintf(stderr, "quillmar-test-seal: %s/public.txt: not a public key\n", dir.c_str());
    return 1;
  }
  const std::string text(std::istreambuf_iterator<char>(std::cin), {});
  std::string payload = gzipOnly ? gzipBytes(text) : seal(text, *publicKey, keys.ivText);
  if (base64) {
    std::string encoded(4 * ((payload.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(payload.data()),
                                  static_cast<int>(payload.size()));
    payload = encoded.substr(0, static_cast<std::size_t>(n)) + "\n";
  }
  std::fwrite(payload.data(), 1, payload.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillmar-test-seal: %s\n", e.what());
    return 1;
  }
}
