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

}  // namespace quillmar::testing
