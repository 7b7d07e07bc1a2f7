// The parts of an attested key's certificate that its check needs, read
// with DerReader: what the issuer signed, the signature, the serial, the
// issuer's name, the validity and the key attestation extensions. Used once
// the issuer is known good, so that a leaf costs its signature: OpenSSL 3.0
// decodes every certificate's public key, which costs more than the
// signature check, and a leaf's own key is never used here.
#pragma once

#include <openssl/evp.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

struct LeafCertificate {
  std::string_view toBeSigned;  // the TBSCertificate, as signed
  std::string_view algorithm;   // the signature algorithm's OID content
  std::string_view signature;   // the signature's bytes
  std::string_view serial;      // the serial's INTEGER content
  std::string_view issuer;      // the issuer's Name, DER
  std::time_t notBefore = 0;
  std::time_t notAfter = 0;
  std::vector<std::string_view> keyDescriptions;  // values of the extension
  std::string_view authorityKeyId;                // empty when it names none
};

// False when der is not a certificate of the X.509 v3 form in DER, or has
// a critical extension other than key usage and basic constraints (which
// OpenSSL does not judge at a leaf either).
bool readLeafCertificate(std::string_view der, LeafCertificate* leaf);

enum class LeafSignature { kGood, kBad, kUnknownAlgorithm };

// The check of the leaf's signature with its issuer's key, for the ECDSA
// and RSA (PKCS #1 v1.5) algorithms with SHA-2.
LeafSignature checkLeafSignature(const LeafCertificate& leaf, EVP_PKEY* issuerKey);

}  // namespace quillmar
