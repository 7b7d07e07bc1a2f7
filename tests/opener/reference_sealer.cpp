#include "tests/opener/reference_sealer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tools/openssl_holders.h"

namespace quillmar::testing {
namespace {

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopgrstuvwxyz";

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

std::string trimLineBreak(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::string gzipBytes(std::string_view data) {
  z_stream zs{};
  require(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                       Z_DEFAULT_STRATEGY) == Z_OK,
          "deflateInit2");
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  require(rc == Z_STREAM_END, "deflate");
  return out;
}

std::string gzipBomb(std::size_t mebibytes) {
  require(mebibytes >= 2, "a bomb of at least 2 MiB");
  const std::string zeros(1 << 20, '\0');
  z_stream zs{};
  require(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) == Z_OK,
          "deflateInit2");
  std::string buffer(deflateBound(&zs, zeros.size()) + 64, '\0');
  auto step = [&](const std::string& in, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(buffer.size());
    const int rc = deflate(&zs, flush);
    require(rc == Z_OK || rc == Z_STREAM_END, "deflate");
    return buffer.substr(0, buffer.size() - zs.avail_out);
  };
  std::string out = step(zeros, Z_FULL_FLUSH);  // header and the first MiB
  const std::string block = step(zeros, Z_FULL_FLUSH);
  std::string tail = step(std::string(), Z_FINISH);  // last block and trailer
  deflateEnd(&zs);
  for (std::size_t i = 1; i < mebibytes; ++i) out += block;

  const uLong chunkCrc =
      crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  uLong crc = 0;
  for (std::size_t i = 0; i < mebibytes; ++i)
    crc = crc32_combine(crc, chunkCrc, static_cast<z_off_t>(zeros.size()));
  const std::uint32_t isize = static_cast<std::uint32_t>(mebibytes << 20);
  for (int i = 0; i < 4; ++i) {
    tail[tail.size() - 8 + i] = static_cast<char>(crc >> (8 * i));
    tail[tail.size() - 4 + i] = static_cast<char>(isize >> (8 * i));
  }
  return out + tail;
}

std::string hashPart(std::string_view text) {
  unsigned char digest[32];
  require(EVP_Digest(text.data(), text.size(), digest, nullptr, EVP_sha256(), nullptr) == 1,
          "sha256");
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string randomKeyPart() {
  unsigned char bytes[8];
  require(RAND_bytes(bytes, sizeof bytes) == 1, "RAND_bytes");
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b % 36];
  return out;
}

std::string aesCbcEncrypt(std::string_view data, std::string_view key, std::string_view iv,
                          bool padding) {
  require(key.size() == 16 && iv.size() == 16, "AES key and IV are 16 bytes");
  const CipherCtxPtr holder(EVP_CIPHER_CTX_new());
  EVP_CIPHER_CTX* ctx = holder.get();
  require(ctx != nullptr, "EVP_CIPHER_CTX_new");
  std::string out(data.size() + 16, '\0');
  int n = 0;
  int last = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &last) == 1;
  require(ok, "AES-128-CBC encryption");
  out.resize(static_cast<std::size_t>(n + last));
  return out;
}

struct RsaPublicKey::Key {
  PkeyPtr pkey;
};

RsaPublicKey::RsaPublicKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
RsaPublicKey::~RsaPublicKey() = default;

std::unique_ptr<RsaPublicKey> RsaPublicKey::fromBase64(std::string_view text) {
  std::vector<unsigned char> der(text.size());
  const int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return nullptr;
  const unsigned char* p = der.data();
  auto key = std::make_unique<Key>();
  key->pkey.reset(d2i_PUBKEY(nullptr, &p, n));
  if (!key->pkey) return nullptr;
  return std::unique_ptr<RsaPublicKey>(new RsaPublicKey(std::move(key)));
}

std::string RsaPublicKey::wrap(std::string_view keyBytes) const {
  const PkeyCtxPtr holder(EVP_PKEY_CTX_new(key_->pkey.get(), nullptr));
  EVP_PKEY_CTX* ctx = holder.get();
  std::string out(128, '\0');
  std::size_t size = out.size();
  const bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &size,
                                   reinterpret_cast<const unsigned char*>(keyBytes.data()),
                                   keyBytes.size()) == 1;
  require(ok && size == 128, "RSA PKCS#1 v1.5 encryption");
  return out;
}

std::string seal(std::string_view text, const RsaPublicKey& key, std::string_view iv,
                 SealParts parts) {
  if (parts.randomPart.empty()) parts.randomPart = randomKeyPart();
  if (parts.hashPart.empty()) parts.hashPart = hashPart(text);
  if (parts.gzip.empty()) parts.gzip = gzipBytes(text);
  if (parts.keyBytes.empty()) parts.keyBytes = parts.randomPart + parts.hashPart;
  const std::string aesKey = parts.keyBytes.size() == 16 ? parts.keyBytes : std::string(16, 'x');
  return aesCbcEncrypt(parts.gzip, aesKey, iv) + key.wrap(parts.keyBytes);
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  require(static_cast<bool>(in), "cannot read a key file");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string devKeyDir() { return QUILLMAR_TEST_DEV_KEY_DIR; }

DevKeys loadKeyDir(const std::string& dir) {
  return DevKeys{readFileBytes(dir + "/private.pem"),
                 trimLineBreak(readFileBytes(dir + "/public.txt")),
                 trimLineBreak(readFileBytes(dir + "/iv.txt"))};
}

}  // namespace quillmar::testing
