#include "tests/assess/attestation_chains.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace quillmar::test {
namespace {

[[noreturn]] void die(const char* what) { throw std::runtime_error(what); }

EVP_PKEY* newKey(int rsaBits) {
  EVP_PKEY* key = rsaBits > 0 ? EVP_RSA_gen(static_cast<unsigned>(rsaBits)) : EVP_EC_gen("P-256");
  if (key == nullptr) die("key generation");
  return key;
}

// ---- DER of a key description ---------------------------------------------

std::string length(std::size_t size) {
  if (size < 0x80) return std::string(1, static_cast<char>(size));
  std::string bytes;
  for (std::size_t s = size; s > 0; s >>= 8) bytes.insert(bytes.begin(), static_cast<char>(s));
  return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

std::string tlv(std::string tag, const std::string& content) {
  return tag + length(content.size()) + content;
}

std::string universal(int tag, const std::string& content, bool constructed = false) {
  return tlv(std::string(1, static_cast<char>(tag | (constructed ? 0x20 : 0))), content);
}

std::string integer(long value, int tag = 2) {
  std::string bytes;
  do {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xff));
    value >>= 8;
  } while (value > 0);
  if (static_cast<unsigned char>(bytes[0]) & 0x80) bytes.insert(bytes.begin(), '\0');
  return universal(tag, bytes);
}

std::string octets(const std::string& bytes) { return universal(4, bytes); }
std::string sequence(const std::string& content) { return universal(16, content, true); }
std::string set(const std::string& content) { return universal(17, content, true); }

// An explicit context tag of the authorization list, in its high-tag form.
std::string tagged(unsigned tag, const std::string& content) {
  std::string number;
  for (unsigned t = tag; t > 0; t >>= 7) {
    number.insert(number.begin(), static_cast<char>((t & 0x7f) | (number.empty() ? 0 : 0x80)));
  }
  return tlv(std::string(1, '\xbf') + number, content);
}

std::string softwareList(const ChainSpec& spec) {
  const std::string packageInfo = sequence(octets(spec.package) + integer(spec.packageVersion));
  const std::string applicationId = sequence(set(packageInfo) + set(octets(spec.signer)));
  return sequence(tagged(709, octets(applicationId)));
}

std::string hardwareList(const ChainSpec& spec) {
  const std::string rootOfTrust =
      sequence(octets(spec.bootKey) + universal(1, spec.locked ? "\xff" : std::string(1, '\0')) +
               integer(spec.bootState, 10) + octets(std::string(32, '\x77')));
  std::string list = tagged(704, rootOfTrust) + tagged(705, integer(spec.osVersion));
  if (spec.repeatOsVersion) list += tagged(705, integer(spec.osVersion));
  list += tagged(706, integer(spec.osPatchLevel)) + tagged(710, octets(spec.brand)) +
          tagged(711, octets(spec.device)) + tagged(712, octets(spec.product)) +
          tagged(716, octets(spec.manufacturer)) + tagged(717, octets(spec.model)) +
          tagged(718, integer(spec.vendorPatchLevel)) + tagged(719, integer(spec.bootPatchLevel));
  return sequence(list);
}

void addExtension(X509* cert, const std::string& der,
                  const char* oidText = "1.3.6.1.4.1.11129.2.1.17", int critical = 0) {
  ASN1_OBJECT* oid = OBJ_txt2obj(oidText, 1);
  ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(der.data()),
                        static_cast<int>(der.size()));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, critical, data);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) die("extension");
  X509_EXTENSION_free(ext);
  ASN1_OCTET_STRING_free(data);
  ASN1_OBJECT_free(oid);
}

void addV3(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) die("v3 extension");
  X509_EXTENSION_free(ext);
}

std::string der(X509* cert) {
  unsigned char* bytes = nullptr;
  const int size = i2d_X509(cert, &bytes);
  if (size <= 0) die("i2d_X509");
  std::string out(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(size));
  OPENSSL_free(bytes);
  return out;
}

}  // namespace

struct TestPki::Authority {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  int family = 0;
  int index = 0;
  ~Authority() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

namespace {

X509* newCertificate(long serial, const std::string& subject, EVP_PKEY* key, X509* issuer,
                     EVP_PKEY* issuerKey, std::time_t notBefore, std::time_t notAfter, bool ca,
                     bool authorityKeyId = true) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(subject.c_str()), -1, -1, 0);
  X509_set_subject_name(cert, name);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_NAME_free(name);
  ASN1_TIME_set(X509_getm_notBefore(cert), notBefore);
  ASN1_TIME_set(X509_getm_notAfter(cert), notAfter);
  X509_set_pubkey(cert, key);
  X509* signer = issuer != nullptr ? issuer : cert;
  addV3(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr && authorityKeyId) {
    addV3(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  if (ca) {
    addV3(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addV3(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) <= 0) die("X509_sign");
}

}  // namespace

TestPki::TestPki(int rsaRootBits) : root_(new Authority) {
  root_->key = newKey(rsaRootBits);
  root_->cert = newCertificate(1, "Test Attestation Root", root_->key, nullptr, nullptr,
                               kCheckTime - 3650 * kDay, kCheckTime + 3650 * kDay, true);
  sign(root_->cert, root_->key);
}

TestPki::~TestPki() = default;

std::string TestPki::rootPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, root_->cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string TestPki::rootDigestHex() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(root_->cert, EVP_sha256(), digest, &size);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

// Index count-1 is signed by the root, index 0 signs the leaf.
TestPki::Authority& TestPki::intermediate(int family, int index, int count) {
  for (auto& authority : intermediates_) {
    if (authority->family == family && authority->index == index) return *authority;
  }
  Authority& issuer = index + 1 < count ? intermediate(family, index + 1, count) : *root_;
  auto authority = std::make_unique<Authority>();
  authority->family = family;
  authority->index = index;
  authority->key = newKey(0);
  authority->cert = newCertificate(
      nextSerial_++, "Test Intermediate " + std::to_string(family) + "." + std::to_string(index),
      authority->key, issuer.cert, issuer.key, kCheckTime - 1000 * kDay, kCheckTime + 2000 * kDay,
      true);
  sign(authority->cert, issuer.key);
  intermediates_.push_back(std::move(authority));
  return *intermediates_.back();
}

std::string TestPki::intermediateSerialHex(int family, int index) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(intermediate(family, index, index + 1).cert);
  char hex[32];
  std::snprintf(hex, sizeof hex, "%lx", ASN1_INTEGER_get(serial));
  return hex;
}

std::string TestPki::keyDescription(const ChainSpec& spec) {
  if (!spec.extension.empty()) return spec.extension;
  return sequence(integer(300) + integer(spec.level, 10) + integer(300) + integer(spec.level, 10) +
                  octets(spec.challenge) + octets("") + softwareList(spec) + hardwareList(spec));
}

std::vector<std::string> TestPki::chain(const ChainSpec& spec) {
  std::vector<X509*> issuers;
  for (int i = 0; i < spec.intermediates; ++i) {
    issuers.push_back(intermediate(spec.family, i, spec.intermediates).cert);
  }
  EVP_PKEY* signerKey =
      spec.intermediates > 0 ? intermediate(spec.family, 0, spec.intermediates).key : root_->key;
  X509* signer = spec.intermediates > 0 ? issuers[0] : root_->cert;

  std::vector<std::string> out;
  std::unique_ptr<Authority> carrier;
  if (spec.extensionOnIntermediate) {
    // An attestation key's certificate that itself carries a key description.
    carrier = std::make_unique<Authority>();
    carrier->key = newKey(0);
    carrier->cert =
        newCertificate(nextSerial_++, "Test Attestation Key", carrier->key, signer, signerKey,
                       kCheckTime - 100 * kDay, kCheckTime + 100 * kDay, true);
    addExtension(carrier->cert, keyDescription(spec));
    sign(carrier->cert, signerKey);
    signer = carrier->cert;
    signerKey = carrier->key;
  }
  EVP_PKEY* leafKey = newKey(0);
  X509* leaf = newCertificate(
      spec.leafSerial != 0 ? spec.leafSerial : nextSerial_++, "Android Keystore Key", leafKey,
      signer, signerKey, spec.leafNotBefore, spec.leafNotAfter, false, !spec.wrongAuthorityKeyId);
  addExtension(leaf, keyDescription(spec));
  if (spec.wrongAuthorityKeyId) {
    addExtension(leaf, sequence(tlv("\x80", std::string(20, '\x42'))), "2.5.29.35");
  }
  if (spec.criticalUnknownExtension) addExtension(leaf, octets("x"), "1.3.6.1.4.1.99999.1", 1);
  sign(leaf, signerKey);
  std::string leafDer = der(leaf);
  if (spec.breakLeafSignature) leafDer[leafDer.size() - 5] ^= 0x01;
  out.push_back(leafDer);
  X509_free(leaf);
  EVP_PKEY_free(leafKey);
  if (carrier) out.push_back(der(carrier->cert));
  for (std::size_t i = 0; i < issuers.size(); ++i) {
    if (i == 0 && spec.dropFirstIntermediate) continue;
    out.push_back(der(issuers[i]));
  }
  if (spec.includeRoot) out.push_back(der(root_->cert));
  if (spec.extraSelfSignedRoot) {
    EVP_PKEY* key = newKey(0);
    X509* extra = newCertificate(nextSerial_++, "Another Root", key, nullptr, nullptr,
                                 kCheckTime - kDay, kCheckTime + kDay, true);
    sign(extra, key);
    out.push_back(der(extra));
    X509_free(extra);
    EVP_PKEY_free(key);
  }
  return out;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

}  // namespace quillmar::test
