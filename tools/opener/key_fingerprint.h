// How a key pair is named in the tools' output and metrics: "sha256:" and the
// first 16 hex digits of the SHA-256 of the public key's SubjectPublicKeyInfo
// (DER), the 162 bytes whose Base64 a library is built with. Header-only, so
// that quillmar-keygen names its pairs as the opener does without linking it.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstddef>
#include <string>

namespace quillmar {

inline std::string keyFingerprint(const unsigned char* der, std::size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(der, length, digest, &digestLength, EVP_sha256(), nullptr) != 1) {
    ERR_clear_error();
    return "sha256:unknown";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "sha256:";
  for (int i = 0; i < 8; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace quillmar
