// libFuzzer target: any bytes, read as a key description, as a leaf
// certificate and as a certificate chain (split where the first byte says), get a result or an
// error and never a crash, leak or hang; a key description read once is
// read the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tools/assess/attestation.h"
#include "tools/assess/key_description.h"
#include "tools/assess/leaf_certificate.h"

namespace {

const quillmar::AttestationPolicy& policy() {
  static const quillmar::AttestationPolicy* const kPolicy = [] {
    quillmar::AttestationSettings settings;
    settings.challenge = std::string("server-challenge-0001");
    return quillmar::AttestationPolicy::load(settings)->release();
  }();
  return *kPolicy;
}

void readTwice(const std::string& bytes) {
  const auto first = quillmar::readKeyDescription(bytes);
  const auto second = quillmar::readKeyDescription(bytes);
  if (first.ok() != second.ok()) std::abort();
  if (!first.ok() && (first.error() != second.error() || first.error().empty())) std::abort();
  if (first.ok() && (first->challenge != second->challenge ||
                     first->attestationLevel != second->attestationLevel)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  readTwice(bytes);
  quillmar::LeafCertificate leaf;
  if (quillmar::readLeafCertificate(bytes, &leaf) &&
      (leaf.toBeSigned.size() >= bytes.size() || leaf.issuer.size() >= leaf.toBeSigned.size())) {
    std::abort();
  }
  std::vector<std::string> chain;
  if (size > 1) {
    const std::size_t split = 1 + data[0] * (size - 1) / 256;
    chain = {bytes.substr(1, split - 1), bytes.substr(split)};
  } else {
    chain = {bytes};
  }
  const quillmar::AttestationResult result = policy().check(chain);
  if (result.verified) std::abort();  // nothing verifies without anchors
  return 0;
}
