// Keys and openers shared by the opener tests, made once per test program.
#pragma once

#include <memory>
#include <string>

#include "tests/opener/reference_sealer.h"
#include "tools/opener/payload_opener.h"

namespace quillmar::testing {

struct TestKeys {
  DevKeys dev;
  std::unique_ptr<RsaPublicKey> devPublic;
  std::unique_ptr<PayloadOpener> devOpener;
};

const TestKeys& testKeys();
std::string sealWithDevKey(std::string_view text, SealParts parts = {});
// A fresh RSA 1024-bit private key in PEM, unrelated to the development key.
std::string otherPrivatePem();
// Standard Base64 with padding, on one line.
std::string base64Of(std::string_view bytes);

// A fresh pair in the form quillmar-keygen writes, and its public key.
struct FreshPair {
  DevKeys text;
  std::unique_ptr<RsaPublicKey> publicKey;
};
FreshPair freshPair(const std::string& ivText);
// Writes private.pem, public.txt and iv.txt into dir, which must exist.
void writeKeyDir(const std::string& dir, const DevKeys& keys);

}  // namespace quillmar::testing
