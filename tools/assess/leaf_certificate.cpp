#include "tools/assess/leaf_certificate.h"

#include <memory>

#include "tools/assess/der_reader.h"

namespace quillmar {
namespace {

// 1.3.6.1.4.1.11129.2.1.17, as the content of its OBJECT IDENTIFIER.
constexpr std::string_view kKeyDescriptionOid("\x2b\x06\x01\x04\x01\xd6\x79\x02\x01\x11", 10);

struct SignatureAlgorithm {
  std::string_view oid;
  const char* digest;
};

constexpr SignatureAlgorithm kAlgorithms[] = {
    {std::string_view("\x2a\x86\x48\xce\x3d\x04\x03\x02", 8), "SHA256"},      // ecdsa-with-SHA256
    {std::string_view("\x2a\x86\x48\xce\x3d\x04\x03\x03", 8), "SHA384"},      // ecdsa-with-SHA384
    {std::string_view("\x2a\x86\x48\xce\x3d\x04\x03\x04", 8), "SHA512"},      // ecdsa-with-SHA512
    {std::string_view("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9), "SHA256"},  // sha256WithRSA
    {std::string_view("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0c", 9), "SHA384"},  // sha384WithRSA
    {std::string_view("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0d", 9), "SHA512"},  // sha512WithRSA
};

bool digits(std::string_view text, std::size_t at, std::size_t count, int* value) {
  *value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

// UTCTime (YYMMDDHHMMSSZ, years 1950-2049) or GeneralizedTime
// (YYYYMMDDHHMMSSZ), as DER writes them.
bool readTime(const DerItem& item, std::time_t* time) {
  const bool utc = item.is(DerClass::kUniversal, false, kDerUtcTime);
  if (!utc && !item.is(DerClass::kUniversal, false, kDerGeneralizedTime)) return false;
  const std::string_view text = item.content;
  const std::size_t yearDigits = utc ? 2 : 4;
  if (text.size() != yearDigits + 11 || text.back() != 'Z') return false;
  int year = 0, month = 0;
  std::tm tm{};
  if (!digits(text, 0, yearDigits, &year) || !digits(text, yearDigits, 2, &month) ||
      !digits(text, yearDigits + 2, 2, &tm.tm_mday) ||
      !digits(text, yearDigits + 4, 2, &tm.tm_hour) ||
      !digits(text, yearDigits + 6, 2, &tm.tm_min) ||
      !digits(text, yearDigits + 8, 2, &tm.tm_sec)) {
    return false;
  }
  if (utc) year += year < 50 ? 2000 : 1900;
  if (month < 1 || month > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 59) {
    return false;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  *time = timegm(&tm);
  return true;
}

// The AlgorithmIdentifier's OID; its parameters, when present, are NULL.
bool readAlgorithm(const DerItem& item, std::string_view* oid) {
  if (!item.is(DerClass::kUniversal, true, kDerSequence)) return false;
  DerReader reader(item.content);
  DerItem id, parameters;
  if (!reader.expect(kDerObject, false, &id, "the algorithm")) return false;
  if (reader.next(&parameters) && (parameters.whole != std::string_view("\x05\x00", 2))) {
    return false;
  }
  if (!reader.atEnd()) return false;
  *oid = id.content;
  return true;
}

// 2.5.29.15 keyUsage, 2.5.29.19 basicConstraints and 2.5.29.35
// authorityKeyIdentifier, as OBJECT IDENTIFIER contents.
constexpr std::string_view kKeyUsageOid("\x55\x1d\x0f", 3);
constexpr std::string_view kBasicConstraintsOid("\x55\x1d\x13", 3);
constexpr std::string_view kAuthorityKeyIdOid("\x55\x1d\x23", 3);

// The key identifier of an AuthorityKeyIdentifier; false for one that also
// names the issuer by name and serial, which only OpenSSL's check compares.
bool readAuthorityKeyId(std::string_view value, std::string_view* keyId) {
  DerReader outer(value);
  DerItem sequence, item;
  if (!outer.expect(kDerSequence, true, &sequence, "the identifier") || !outer.atEnd()) {
    return false;
  }
  DerReader reader(sequence.content);
  if (!reader.next(&item) || !item.is(DerClass::kContext, false, 0) || !reader.atEnd()) {
    return false;
  }
  *keyId = item.content;
  return true;
}

// One extension; false for a form this reader does not take, and for a
// critical one that only OpenSSL's check knows how to judge.
bool readExtension(const DerItem& extension, LeafCertificate* leaf) {
  if (!extension.is(DerClass::kUniversal, true, kDerSequence)) return false;
  DerReader fields(extension.content);
  DerItem id, item;
  if (!fields.expect(kDerObject, false, &id, "an extension's id") || !fields.next(&item)) {
    return false;
  }
  bool critical = false;
  if (item.is(DerClass::kUniversal, false, kDerBoolean) &&
      (!derBoolean(item.content, &critical) || !critical || !fields.next(&item))) {
    return false;  // DER leaves a false "critical" out
  }
  if (!item.is(DerClass::kUniversal, false, kDerOctetString) || !fields.atEnd()) return false;
  if (critical && id.content != kKeyUsageOid && id.content != kBasicConstraintsOid) return false;
  if (id.content == kKeyDescriptionOid) leaf->keyDescriptions.push_back(item.content);
  if (id.content == kAuthorityKeyIdOid &&
      !readAuthorityKeyId(item.content, &leaf->authorityKeyId)) {
    return false;
  }
  return true;
}

bool readExtensions(std::string_view content, LeafCertificate* leaf) {
  DerReader outer(content);
  DerItem list;
  if (!outer.expect(kDerSequence, true, &list, "the extensions") || !outer.atEnd()) return false;
  DerReader reader(list.content);
  DerItem extension;
  while (reader.next(&extension)) {
    if (!readExtension(extension, leaf)) return false;
  }
  return reader.atEnd();
}

bool readSigned(const DerItem& tbs, LeafCertificate* leaf, std::string_view* innerAlgorithm) {
  DerReader reader(tbs.content);
  DerItem version, serial, algorithm, issuer, validity, subject, key, item;
  if (!reader.next(&version) || !version.is(DerClass::kContext, true, 0) ||
      version.content != std::string_view("\x02\x01\x02", 3)) {
    return false;  // not v3
  }
  if (!reader.expect(kDerInteger, false, &serial, "the serial") ||
      !reader.expect(kDerSequence, true, &algorithm, "the algorithm") ||
      !readAlgorithm(algorithm, innerAlgorithm) ||
      !reader.expect(kDerSequence, true, &issuer, "the issuer") ||
      !reader.expect(kDerSequence, true, &validity, "the validity") ||
      !reader.expect(kDerSequence, true, &subject, "the subject") ||
      !reader.expect(kDerSequence, true, &key, "the key")) {
    return false;
  }
  DerReader times(validity.content);
  DerItem from, to;
  if (!times.next(&from) || !times.next(&to) || !times.atEnd() ||
      !readTime(from, &leaf->notBefore) || !readTime(to, &leaf->notAfter)) {
    return false;
  }
  // A serial OpenSSL would refuse, or one it writes as a magnitude with a
  // sign (a negative one), is left to its check.
  if (serial.content.empty() || (static_cast<unsigned char>(serial.content[0]) & 0x80) != 0) {
    return false;
  }
  leaf->serial = serial.content;
  leaf->issuer = issuer.whole;
  while (reader.next(&item)) {
    if (item.cls != DerClass::kContext) return false;
    if (item.tag == 3) return readExtensions(item.content, leaf) && reader.atEnd();
  }
  return reader.atEnd();
}

}  // namespace

bool readLeafCertificate(std::string_view der, LeafCertificate* leaf) {
  DerReader outer(der);
  DerItem certificate;
  if (!outer.expect(kDerSequence, true, &certificate, "the certificate") || !outer.atEnd()) {
    return false;
  }
  DerReader reader(certificate.content);
  DerItem tbs, algorithm, signature;
  std::string_view innerAlgorithm;
  if (!reader.expect(kDerSequence, true, &tbs, "the signed part") ||
      !reader.expect(kDerSequence, true, &algorithm, "the algorithm") ||
      !reader.expect(kDerBitString, false, &signature, "the signature") || !reader.atEnd()) {
    return false;
  }
  if (!readAlgorithm(algorithm, &leaf->algorithm) || !readSigned(tbs, leaf, &innerAlgorithm) ||
      innerAlgorithm != leaf->algorithm) {
    return false;
  }
  if (signature.content.empty() || signature.content[0] != '\0') return false;
  leaf->toBeSigned = tbs.whole;
  leaf->signature = signature.content.substr(1);
  return true;
}

LeafSignature checkLeafSignature(const LeafCertificate& leaf, EVP_PKEY* issuerKey) {
  const char* digest = nullptr;
  for (const SignatureAlgorithm& algorithm : kAlgorithms) {
    if (algorithm.oid == leaf.algorithm) digest = algorithm.digest;
  }
  if (digest == nullptr) return LeafSignature::kUnknownAlgorithm;
  const int type = EVP_PKEY_get_base_id(issuerKey);
  const bool ecdsa = leaf.algorithm.size() == 8;
  if ((ecdsa && type != EVP_PKEY_EC) || (!ecdsa && type != EVP_PKEY_RSA)) {
    return LeafSignature::kBad;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, digest, nullptr, nullptr, issuerKey,
                                      nullptr) != 1) {
    return LeafSignature::kBad;
  }
  const int verified = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(leaf.signature.data()),
      leaf.signature.size(), reinterpret_cast<const unsigned char*>(leaf.toBeSigned.data()),
      leaf.toBeSigned.size());
  return verified == 1 ? LeafSignature::kGood : LeafSignature::kBad;
}

}  // namespace quillmar
