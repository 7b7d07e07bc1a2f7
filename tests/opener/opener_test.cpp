#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <functional>
#include <thread>
#include <vector>

#include "tests/opener/test_keys.h"
#include "tools/opener/base64.h"
#include "tools/opener/gunzip.h"
#include "tools/opener/payload_opener.h"
#include "tools/openssl_holders.h"

namespace quillmar::testing {
namespace {

const PayloadOpener& devOpener() { return *testKeys().devOpener; }

// What an open gave, as the cases state it: the text (empty when it did not
// open) and the pair that opened it (-1 and empty).
std::string textOf(const OpenResult& result) { return result ? result->text : std::string(); }
int keyIndexOf(const OpenResult& result) {
  return result ? static_cast<int>(result->keyIndex) : -1;
}
std::string_view keyNameOf(const OpenResult& result) {
  return result ? result->keyName : std::string_view();
}
const std::string& devIv() { return testKeys().dev.ivText; }

// The sign of windowBits picks the format: MAX_WBITS gives a zlib header and checksum, and
// -MAX_WBITS gives bare deflate data. Neither starts with the gzip magic bytes.
std::string zlibOrRawDeflate(std::string_view text, int windowBits) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room for the worst case, so the single deflate call with Z_FINISH can end
  // the stream. With a smaller buffer it would return Z_OK and need another round.
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Encrypts whole blocks as they are, so a test chooses the padding bytes.
std::string sealWithPadding(std::string_view text, std::string_view padding) {
  // The hash part is taken from the plain text, not from the gzip stream. It is correct here, so a
  // rejection comes from the padding alone.
  const std::string random = randomKeyPart();
  const std::string key = random + hashPart(text);
  const std::string padded = gzipBytes(text) + std::string(padding);
  // The gzip stream plus the padding must come to a multiple of 16 bytes. A 45-byte stream needs
  // 3, 19 or 35 bytes of padding, for example.
  return aesCbcEncrypt(padded, key, devIv(), false) + testKeys().devPublic->wrap(key);
}

// Bytes of one value up to the end of the block.
std::string fillToBlock(std::size_t size, char value) { return std::string(16 - size % 16, value); }

const char kSampleText[] = R"({"device":{"brand":"generic","model":"x1"},"unique":{"core":"8"}})";

// Builds JSON-like text that depends on nothing but `size`, so a repeated call gives the same
// bytes. The result runs past `size` by up to about one row, so tests must use text.size() and not
// the number they asked for. `size` must be above 9, the length of the opening, or no row is
// written.
std::string longProfileText(std::size_t size) {
  std::string text = "{\"rows\":[";
  for (unsigned i = 0; text.size() < size; ++i) {
    // The unsigned product wraps modulo 2^32, which is well defined, and scatters the ids: row 0
    // gets 0 and row 1 gets 427799. Varied ids and hashes keep the text from shrinking to almost
    // nothing under gzip.
    text += "{\"id\":" + std::to_string(i * 2654435761u % 1000003) + ",\"path\":\"/sys/devices/" +
            std::to_string(i % 97) + "\",\"v\":\"" + hashPart(std::to_string(i)) + "\"},";
  }
  // Each row ends in a comma, so the last one is overwritten by the closing bracket.
  text.back() = ']';
  return text + "}";
}

TEST(PayloadOpenerTest, OpensWhatTheReferenceSealerSealed) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"JSON text", kSampleText},
      {"empty text", ""},
      {"characters outside ASCII",
       "{\"label\":\"Caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80 \xE2\x80\xA8\"}"},
      {"NUL bytes inside", std::string("a\0b\0c", 5)},
      {"large text", longProfileText(3 << 20)},
      {"incompressible bytes", hashPart("x") + std::string(40000, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenResult result = devOpener().open(sealWithDevKey(c.text));
    EXPECT_EQ(failureOf(result), OpenFailure::kNone) << failureName(failureOf(result));
    EXPECT_TRUE(textOf(result) == c.text);
  }
}

TEST(PayloadOpenerTest, GzipOfWholeBlocksGainsAPaddingBlock) {
  // Find a text whose gzip stream is a whole number of blocks.
  std::string text = "x";
  while (gzipBytes(text).size() % 16 != 0) text += static_cast<char>('a' + text.size() % 26);
  const std::string payload = sealWithDevKey(text);
  EXPECT_EQ(payload.size(), gzipBytes(text).size() + 16 + 128);
  EXPECT_EQ(textOf(devOpener().open(payload)), text);
}

// Names the opener in a table row, so the row holds a plain value and openerFor finds the object
// when the case runs.
enum class Which { Dev, OtherKey, OtherIv };

const PayloadOpener& openerFor(Which which) {
  static const std::unique_ptr<PayloadOpener> otherKey = [] {
    return std::move(*PayloadOpener::fromPem(otherPrivatePem(), devIv(), {}));
  }();
  static const std::unique_ptr<PayloadOpener> otherIv = [] {
    return std::move(*PayloadOpener::fromPem(testKeys().dev.privatePem, "0123456789abcdef", {}));
  }();
  switch (which) {
    case Which::OtherKey:
      return *otherKey;
    case Which::OtherIv:
      return *otherIv;
    default:
      return devOpener();
  }
}

// Replaces only the wrapped key bytes. The cases built on it show the shape a key must have: 16
// bytes, with no capital and no q in the first eight, and upper-case hex digits in the last eight.
// A key of the wrong shape is kBadKey, while kHashMismatch is for a well-formed hash part that
// belongs to another text.
std::string withKey(std::string_view text, std::string keyBytes) {
  SealParts parts;
  parts.keyBytes = std::move(keyBytes);
  return sealWithDevKey(text, parts);
}

TEST(PayloadOpenerTest, RejectsBadInputsWithTheirReason) {
  const std::string text = kSampleText;
  const std::string hash = hashPart(text);
  const std::string good = sealWithDevKey(text);
  const struct {
    const char* name;
    std::function<std::string()> payload;
    Which opener;
    OpenFailure expected;
  } cases[] = {
      {"no bytes", [] { return std::string(); }, Which::Dev, OpenFailure::kTooShort},
      {"143 bytes", [] { return std::string(143, 'a'); }, Which::Dev, OpenFailure::kTooShort},
      {"the RSA block alone", [&] { return good.substr(good.size() - 128); }, Which::Dev,
       OpenFailure::kTooShort},
      {"145 bytes", [] { return std::string(145, 'a'); }, Which::Dev, OpenFailure::kBadLength},
      {"one byte more", [&] { return good + "x"; }, Which::Dev, OpenFailure::kBadLength},
      {"first byte missing", [&] { return good.substr(1); }, Which::Dev, OpenFailure::kBadLength},
      {"over the input limit", [] { return std::string((16 << 20) + 16, '\0'); }, Which::Dev,
       OpenFailure::kTooLarge},
      {"random RSA block",
       [&] { return good.substr(0, good.size() - 128) + std::string(128, '\x5A'); }, Which::Dev,
       OpenFailure::kBadKey},
      {"RSA block of zeros",
       [&] { return good.substr(0, good.size() - 128) + std::string(128, '\0'); }, Which::Dev,
       OpenFailure::kBadKey},
      {"wrong private key", [&] { return good; }, Which::OtherKey, OpenFailure::kBadKey},
      {"wrong IV", [&] { return good; }, Which::OtherIv, OpenFailure::kBadGzip},
      {"padding byte 0",
       [&] { return sealWithPadding(text, fillToBlock(gzipBytes(text).size(), 0)); }, Which::Dev,
       OpenFailure::kBadPadding},
      {"padding byte 17",
       [&] {
         return sealWithPadding(text, fillToBlock(gzipBytes(text).size(), 1) + std::string(16, 17));
       },
       Which::Dev, OpenFailure::kBadPadding},
      {"padding bytes that differ",
       [&] {
         std::string lastBlock(16, '\x10');
         lastBlock[0] = '\x0F';
         return sealWithPadding(text, fillToBlock(gzipBytes(text).size(), 1) + lastBlock);
       },
       Which::Dev, OpenFailure::kBadPadding},
      {"not gzip",
       [&] {
         SealParts p;
         p.gzip = text;
         return sealWithDevKey(text, p);
       },
       Which::Dev, OpenFailure::kBadGzip},
      {"zlib stream",
       [&] {
         SealParts p;
         p.gzip = zlibOrRawDeflate(text, MAX_WBITS);
         return sealWithDevKey(text, p);
       },
       Which::Dev, OpenFailure::kBadGzip},
      {"raw deflate",
       [&] {
         SealParts p;
         p.gzip = zlibOrRawDeflate(text, -MAX_WBITS);
         return sealWithDevKey(text, p);
       },
       Which::Dev, OpenFailure::kBadGzip},
      {"gzip cut short",
       [&] {
         SealParts p;
         p.gzip = gzipBytes(text);
         p.gzip.resize(p.gzip.size() - 4);
         return sealWithDevKey(text, p);
       },
       Which::Dev, OpenFailure::kBadGzip},
      {"gzip with a wrong CRC",
       [&] {
         SealParts p;
         p.gzip = gzipBytes(text);
         p.gzip[p.gzip.size() - 8] ^= 1;
         return sealWithDevKey(text, p);
       },
       Which::Dev, OpenFailure::kBadGzip},
      {"gzip bomb of 1 GiB",
       [] {
         SealParts p;
         p.gzip = gzipBomb(1024);
         return sealWithDevKey("bomb", p);
       },
       Which::Dev, OpenFailure::kTooLargeOutput},
      {"two gzip members",
       [&] {
         SealParts p;
         p.hashPart = hashPart(text + text);
         p.gzip = gzipBytes(text) + gzipBytes(text);
         return sealWithDevKey(text, p);
       },
       Which::Dev, OpenFailure::kTrailingData},
      {"bytes after the gzip member",
       [&] {
         SealParts p;
         p.gzip = gzipBytes(text) + "\n";
         return sealWithDevKey(text, p);
       },
       Which::Dev, OpenFailure::kTrailingData},
      {"hash part of another text",
       [&] {
         SealParts p;
         p.hashPart = hashPart(text + " ");
         return sealWithDevKey(text, p);
       },
       Which::Dev, OpenFailure::kHashMismatch},
      {"hash part in lower case",
       [&] { return withKey(text, "abcdefgh" + std::string("e3b0c442")); }, Which::Dev,
       OpenFailure::kBadKey},
      {"q in the random part", [&] { return withKey(text, "abcdefgq" + hash); }, Which::Dev,
       OpenFailure::kBadKey},
      {"capital in the random part", [&] { return withKey(text, "Abcdefgh" + hash); }, Which::Dev,
       OpenFailure::kBadKey},
      {"hex letter past F", [&] { return withKey(text, "abcdefgh" + hash.substr(0, 7) + "G"); },
       Which::Dev, OpenFailure::kBadKey},
      {"byte above 0x7F", [&] { return withKey(text, "abcdefg\xE9" + hash); }, Which::Dev,
       OpenFailure::kBadKey},
      {"NUL in the key", [&] { return withKey(text, std::string("abc\0efgh", 8) + hash); },
       Which::Dev, OpenFailure::kBadKey},
      {"15-byte key", [&] { return withKey(text, "abcdefg" + hash); }, Which::Dev,
       OpenFailure::kBadKey},
      {"17-byte key", [&] { return withKey(text, "abcdefgh" + hash + "0"); }, Which::Dev,
       OpenFailure::kBadKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    const OpenResult result = openerFor(c.opener).open(c.payload());
    EXPECT_EQ(failureOf(result), c.expected) << failureName(failureOf(result));
    EXPECT_TRUE(textOf(result).empty());
    EXPECT_EQ(ERR_peek_error(), 0u) << "error queue left behind";
  }
}

TEST(PayloadOpenerTest, EverySingleByteFlippedIsRejected) {
  const std::string good = sealWithDevKey(kSampleText);
  ASSERT_TRUE(devOpener().open(good).ok());
  for (unsigned char mask : {0x01, 0x80, 0xFF}) {
    for (std::size_t i = 0; i < good.size(); ++i) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ mask);
      const OpenResult result = devOpener().open(bad);
      EXPECT_FALSE(result.ok()) << "byte " << i << " xor " << int(mask);
      EXPECT_TRUE(textOf(result).empty());
    }
  }
}

TEST(PayloadOpenerTest, LimitsAreInclusive) {
  const std::string text = longProfileText(5000);
  const std::string payload = sealWithDevKey(text);
  const struct {
    const char* name;
    OpenLimits limits;
    OpenFailure expected;
  } cases[] = {
      {"output at the limit", {payload.size(), text.size()}, OpenFailure::kNone},
      {"output one byte over", {payload.size(), text.size() - 1}, OpenFailure::kTooLargeOutput},
      {"no output allowed", {payload.size(), 0}, OpenFailure::kTooLargeOutput},
      {"input one block over", {payload.size() - 16, text.size()}, OpenFailure::kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opener = PayloadOpener::fromPem(testKeys().dev.privatePem, devIv(), c.limits);
    ASSERT_TRUE(opener) << opener.error();
    EXPECT_EQ(failureOf((*opener)->open(payload)), c.expected);
  }
  const auto tiny = PayloadOpener::fromPem(testKeys().dev.privatePem, devIv(), {1 << 20, 0});
  EXPECT_TRUE((*tiny)->open(sealWithDevKey("")).ok()) << "an empty text fits a limit of 0";
}

TEST(PayloadOpenerTest, OpensFromManyThreadsAtOnce) {
  std::vector<std::string> texts;
  std::vector<std::string> payloads;
  for (int i = 0; i < 24; ++i) {
    texts.push_back(longProfileText(100 + 500 * i));
    payloads.push_back(sealWithDevKey(texts.back()));
  }
  payloads[5][3] ^= 1;
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        for (std::size_t i = 0; i < payloads.size(); ++i) {
          const OpenResult result = devOpener().open(payloads[i]);
          const bool expected = i == 5 ? !result.ok() : textOf(result) == texts[i];
          wrong[t] += expected ? 0 : 1;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(PayloadOpenerTest, OpensBase64TextAsARequestCarriesIt) {
  const std::string text = kSampleText;
  std::string payload;
  std::string standard;
  // Until the text holds both characters that differ between the alphabets.
  while (standard.find('+') == std::string::npos || standard.find('/') == std::string::npos) {
    payload = sealWithDevKey(text);
    standard.assign(4 * ((payload.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(standard.data()),
                    reinterpret_cast<const unsigned char*>(payload.data()),
                    static_cast<int>(payload.size()));
  }
  std::string urlSafe = standard;
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::string unpadded = urlSafe;
  while (unpadded.back() == '=') unpadded.pop_back();
  std::string wrapped;
  for (std::size_t i = 0; i < standard.size(); i += 76) wrapped += standard.substr(i, 76) + "\r\n";

  for (const std::string& encoded : {standard, urlSafe, unpadded, wrapped}) {
    EXPECT_EQ(textOf(devOpener().openBase64(encoded)), text) << encoded;
  }
  const std::string strayDigit = unpadded.substr(0, unpadded.size() / 4 * 4) + "A";
  EXPECT_EQ(failureOf(devOpener().openBase64(strayDigit)), OpenFailure::kBadBase64);
  EXPECT_EQ(failureOf(devOpener().openBase64(standard + "!")), OpenFailure::kBadBase64);
  EXPECT_EQ(failureOf(devOpener().openBase64(std::string((33 << 20) + 4, 'A'))),
            OpenFailure::kTooLarge);
  // The text's own bound, twice the input limit for line breaks, holds
  // before any decoding: text past it is too large whatever it holds.
  EXPECT_EQ(failureOf(devOpener().openBase64(std::string(33 << 20, '!'))), OpenFailure::kTooLarge);
  const auto loaded =
      PayloadOpener::fromPem(testKeys().dev.privatePem, devIv(), {payload.size(), text.size()});
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& limited = *loaded;
  const std::size_t bound = 2 * payload.size();
  EXPECT_EQ(textOf(limited->openBase64(wrapped + std::string(bound - wrapped.size(), '\n'))), text);
  EXPECT_EQ(failureOf(limited->openBase64(std::string(bound + 2, '!'))), OpenFailure::kTooLarge);
}

TEST(KeyRingTest, EachPairOpensItsOwnPayloadsAndNamesItself) {
  const FreshPair old = freshPair("Old0Old0Old0Old0");
  const FreshPair fresh = freshPair("New1New1New1New1");
  const FreshPair foreign = freshPair("Far2Far2Far2Far2");
  const auto loaded =
      PayloadOpener::fromKeyPairs({{"2024", old.text.privatePem, old.text.ivText},
                                   {"dev", testKeys().dev.privatePem, devIv()},
                                   {"2025", fresh.text.privatePem, fresh.text.ivText}},
                                  {});
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& ring = *loaded;
  ASSERT_EQ(ring->keyCount(), 3u);
  EXPECT_EQ(ring->keyName(2), "2025");

  const std::string text = kSampleText;
  SealParts badGzip;
  badGzip.gzip = gzipBytes(text) + "x";
  const struct {
    const char* name;
    std::string payload;
    OpenFailure expected;
    int keyIndex;
  } cases[] = {
      {"first pair", seal(text, *old.publicKey, old.text.ivText), OpenFailure::kNone, 0},
      {"middle pair", sealWithDevKey(text), OpenFailure::kNone, 1},
      {"last pair", seal(text, *fresh.publicKey, fresh.text.ivText), OpenFailure::kNone, 2},
      {"key of no pair", seal(text, *foreign.publicKey, foreign.text.ivText), OpenFailure::kBadKey,
       -1},
      {"IV of another pair", seal(text, *fresh.publicKey, old.text.ivText), OpenFailure::kBadGzip,
       -1},
      {"the pair whose key fits decides", seal(text, *old.publicKey, old.text.ivText, badGzip),
       OpenFailure::kTrailingData, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenResult result = ring->open(c.payload);
    EXPECT_EQ(failureOf(result), c.expected) << failureName(failureOf(result));
    EXPECT_EQ(keyIndexOf(result), c.keyIndex);
    EXPECT_EQ(keyNameOf(result), c.keyIndex < 0 ? "" : ring->keyName(c.keyIndex));
    EXPECT_EQ(textOf(result), c.expected == OpenFailure::kNone ? text : "");
  }
}

TEST(KeyRingTest, RefusesRingsThatCannotBeLoaded) {
  const KeyPairText dev{"dev", testKeys().dev.privatePem, devIv()};
  const struct {
    const char* name;
    std::vector<KeyPairText> pairs;
    const char* message;
  } cases[] = {
      {"no pair", {}, "no key pair"},
      {"two pairs of one name", {dev, dev}, "two key pairs are named \"dev\""},
      {"a bad second pair", {dev, {"second", "hello", devIv()}}, "second: "},
      {"one key under two names",
       {dev, {"copy", testKeys().dev.privatePem, "0123456789abcdef"}},
       "\"dev\" and \"copy\" hold the same private key"},
  };
  for (const auto& c : cases) {
    const auto ring = PayloadOpener::fromKeyPairs(c.pairs, {});
    ASSERT_FALSE(ring) << c.name;
    EXPECT_NE(ring.error().find(c.message), std::string::npos) << c.name << ": " << ring.error();
  }
}

// Overwrites the last four bytes, the size field, with the lowest byte first: 1000 is 0x3E8 and
// becomes E8 03 00 00. The CRC before it stays correct.
std::string withSizeField(std::string gzip, std::uint32_t size) {
  for (int i = 0; i < 4; ++i) gzip[gzip.size() - 4 + i] = static_cast<char>(size >> (8 * i));
  return gzip;
}

// The member with flag bits set and their fields inserted after the header.
std::string withHeaderField(std::string gzip, char flag, const std::string& field) {
  // Byte 3 of the header holds the flags. The assignment replaces them all, so the given member
  // must have the plain 10-byte header, after which the optional fields begin.
  gzip[3] = flag;
  return gzip.insert(10, field);
}

// The low 16 bits of the CRC-32 over the ten header bytes, low byte first. The flag byte is among
// those ten, so it must be set before this is called.
std::string headerCrc(const std::string& gzip) {
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(gzip.data()), 10);
  return std::string{static_cast<char>(crc & 0xFF), static_cast<char>((crc >> 8) & 0xFF)};
}

// Deflate streams written bit by bit (RFC 1951), for what no compressor
// writes: values go least significant bit first, Huffman codes most
// significant bit first.
class BitWriter {
 public:
  // For the same value the two methods differ in order: bits(6, 3) sends 0, 1, 1, while code(6, 3)
  // sends 1, 1, 0.
  void bits(unsigned value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  void code(unsigned value, int length) {
    for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  // Unused high bits of the last byte are zero, so whatever is appended to the result starts on a
  // byte boundary, as the gzip trailer must.
  std::string bytes() const { return bytes_; }

 private:
  // Fills each byte from its lowest bit upwards and starts a new byte when the last one is full.
  // `b` must be 0 or 1, since higher bits would spill into positions not yet written.
  void bit(unsigned b) {
    if (used_ == 0) bytes_.push_back('\0');
    bytes_.back() = static_cast<char>(bytes_.back() | (b << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string bytes_;
  // Bits taken in the last byte, 0 to 7. Zero means that the next bit opens a new byte.
  int used_ = 0;
};

// A canonical Huffman code of the given lengths.
struct Code {
  // Indexed by symbol, with 0 for a symbol that has no codeword. `codes` runs parallel to it and
  // must be declared after it, because the constructor sizes `codes` from the filled `lengths`.
  std::vector<int> lengths;
  std::vector<unsigned> codes;

  // Numbers the codewords from the lengths alone, as a decoder does: shorter ones first, and equal
  // lengths in symbol order. Lengths of 1 for 'a' and 2 for 256 and 257 give next[1] = 0 and
  // next[2] = (0 + 1) << 1 = 2, so the codewords are 0, 10 and 11 in binary. It does not check
  // that the lengths form a complete code, so tests can build incomplete ones.
  explicit Code(std::vector<int> of) : lengths(std::move(of)), codes(lengths.size()) {
    std::vector<unsigned> next(17, 0);
    std::vector<unsigned> count(17, 0);
    // Symbols without a codeword are left out of the count. Counting them at length 0 would shift
    // the first codeword of each later length.
    for (int length : lengths) count[length] += length > 0 ? 1 : 0;
    for (int bits = 1; bits <= 16; ++bits) next[bits] = (next[bits - 1] + count[bits - 1]) << 1;
    for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
      if (lengths[sym] > 0) codes[sym] = next[lengths[sym]]++;
    }
  }
  void put(BitWriter* w, std::size_t sym) const { w->code(codes[sym], lengths[sym]); }
};

// Lengths with `n` entries, all 0 but those given.
std::vector<int> lengthsOf(std::size_t n, const std::vector<std::pair<std::size_t, int>>& set) {
  std::vector<int> lengths(n, 0);
  for (const auto& [sym, length] : set) lengths[sym] = length;
  return lengths;
}

// The header of a dynamic block; the code lengths are sent one by one with
// a code-length code that gives each of 0 to 15 four bits.
void dynamicHeader(BitWriter* w, bool final, const Code& litlen, const Code& distance) {
  // The two counts are sent in 5 bits as offsets from 257 and 1, so the fields can express up to
  // 288 literal/length and 32 distance codes. The tests below use both maximums. A table of 258
  // entries is sent as 1.
  w->bits(final ? 1 : 0, 1);
  w->bits(2, 2);
  w->bits(static_cast<unsigned>(litlen.lengths.size() - 257), 5);
  w->bits(static_cast<unsigned>(distance.lengths.size() - 1), 5);
  w->bits(19 - 4, 4);
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
  // Sixteen symbols of four bits make a complete code in which each codeword equals its symbol.
  // The loop below can therefore write a length directly as a 4-bit code. Symbols 16 to 18, the
  // repeat codes, get length 0 and are not used.
  for (const int sym : kOrder) w->bits(sym < 16 ? 4 : 0, 3);
  for (const Code* code : {&litlen, &distance}) {
    for (const int length : code->lengths) w->code(static_cast<unsigned>(length), 4);
  }
}

std::string littleEndian32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// A gzip member with the plain header around a deflate stream that inflates
// to text.
std::string gzipAround(const std::string& deflate, const std::string& text) {
  // The trailer is computed from `text` and not from what the stream really yields. A malformed
  // stream thus carries a plausible CRC and size, and its rejection must come from the deflate
  // data.
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  // The explicit length of 10 keeps the NUL bytes of the header, which would otherwise end the
  // string at the flag byte.
  return std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10) + deflate +
         littleEndian32(static_cast<std::uint32_t>(crc)) +
         littleEndian32(static_cast<std::uint32_t>(text.size()));
}

// "aaaa": the literal 'a' and a match of 3 at distance 1, in one dynamic
// block whose distance code has `distances` entries; `distance` writes the
// match's distance.
std::string literalAndMatch(const Code& litlen, const Code& distances,
                            const std::function<void(BitWriter*)>& distance) {
  // The match copies from one byte back while it writes, so the single 'a' is repeated three
  // times. `distance` writes raw bits, which lets a test send a codeword that the distance code
  // does not assign.
  BitWriter w;
  dynamicHeader(&w, true, litlen, distances);
  litlen.put(&w, 'a');
  litlen.put(&w, 257);  // length 3
  distance(&w);
  litlen.put(&w, 256);
  return gzipAround(w.bytes(), "aaaa");
}

// A stored block holding "abc", then a final dynamic block whose only
// literal/length code is end-of-block, of length 1, written as `endBit`.
std::string storedThenEndOnly(unsigned endBit) {
  BitWriter w;
  w.bits(0, 1);
  w.bits(0, 2);
  w.bits(0, 5);  // to the byte boundary
  // A stored block gives its length and then the complement of it, 0003 and FFFC here. A decoder
  // compares the two, so both must change together.
  w.bits(3, 16);
  w.bits(0xFFFF ^ 3, 16);
  for (const char c : std::string("abc")) w.bits(static_cast<unsigned char>(c), 8);
  // The only symbol has length 1 and so gets codeword 0. An endBit of 1 is therefore a bit pattern
  // that the code leaves unassigned.
  dynamicHeader(&w, true, Code(lengthsOf(257, {{256, 1}})), Code({1}));
  w.code(endBit, 1);
  return gzipAround(w.bytes(), "abc");
}

// The fixed code (RFC 1951, 3.2.6): 'a', a match of 3 whose distance code is
// `distanceSym` (extra bits zero), end-of-block.
std::string fixedBlockMatch(unsigned distanceSym) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  // In the fixed code, literals 0 to 143 have 8-bit codewords starting at 0x30, so 'a' (0x61) is
  // 0x91.
  w.code(0x30 + 'a', 8);
  w.code(1, 7);  // 257: length 3
  w.code(distanceSym, 5);
  // From distance code 4 on, each pair of codes has one extra bit more than the pair before: code
  // 4 has 1 and code 30 would have 14. Writing them keeps the end-of-block code in its right
  // place, so the distance code is the only fault.
  w.bits(0, distanceSym < 4 ? 0 : static_cast<int>(distanceSym / 2 - 1));
  w.code(0, 7);  // 256
  return gzipAround(w.bytes(), "aaaa");
}

// A fixed-code block of one codeword and end-of-block, as if it were "a".
std::string fixedBlockCode(unsigned code, int length) {
  // Tests pass 0xC6 and 0xC7 here. The 8-bit codewords from 0xC0 belong to symbols 280 to 287, so
  // these are 286 and 287, which have codewords but stand for no length.
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  w.code(code, length);
  w.code(0, 7);
  return gzipAround(w.bytes(), "a");
}

// Gives the first n symbols one common length. With 32 symbols of length 5 the code is exactly
// complete, since 2^5 = 32.
std::vector<std::pair<std::size_t, int>> allOf(std::size_t n, int length) {
  std::vector<std::pair<std::size_t, int>> set;
  for (std::size_t sym = 0; sym < n; ++sym) set.emplace_back(sym, length);
  return set;
}

// Runs each stream through gunzipMember and gunzipMemberStreaming, which must agree on both the
// failure and the text. A change to one decoder that accepts or refuses something the other does
// not will show up here.
TEST(GunzipTest, BothPathsGiveOneResultWithinTheLimit) {
  const std::string text = longProfileText(20000);
  const std::string gzip = gzipBytes(text);
  const std::size_t limit = 1 << 20;
  const std::string bomb = gzipBomb(8);
  std::string fhcrc = gzip;
  // The flag goes in first because headerCrc covers it. Calculated earlier, the CRC would belong
  // to a header with no flags.
  fhcrc[3] = 0x02;
  fhcrc.insert(10, headerCrc(fhcrc));
  // 'a' 1 bit, end-of-block and length 3 two bits each: a complete code.
  const Code litlen(lengthsOf(258, {{'a', 1}, {256, 2}, {257, 2}}));
  const Code oneDistance({1});  // a single code of one bit: its codeword is 0, and 1 is unused
  auto distanceBit = [](unsigned bit) { return [bit](BitWriter* w) { w->code(bit, 1); }; };
  // A complete code whose match uses the ordinary code 0. Only the number of distance codes can
  // cause the refusal.
  const Code thirtyTwoDistances(lengthsOf(32, allOf(32, 5)));
  // The size field is a claim and must not decide the outcome alone. A member that claims 1 GiB
  // but inflates to far less is kBadGzip, while the 8 MiB bomb is kTooLargeOutput whether it
  // claims 100 bytes, the limit or its real size.
  const struct {
    const char* name;
    std::string gzip;
    std::size_t maxOutput;
    OpenFailure expected;
  } cases[] = {
      {"plain member", gzip, limit, OpenFailure::kNone},
      {"empty text", gzipBytes(""), limit, OpenFailure::kNone},
      {"several blocks", gzipBytes(longProfileText(300000)), limit, OpenFailure::kNone},
      {"several blocks, size field too small",
       withSizeField(gzipBytes(longProfileText(300000)), 1000), limit, OpenFailure::kBadGzip},
      {"output at the limit", gzip, text.size(), OpenFailure::kNone},
      {"output one byte over", gzip, text.size() - 1, OpenFailure::kTooLargeOutput},
      {"file name field", withHeaderField(gzip, 0x08, std::string("doc.json\0", 9)), limit,
       OpenFailure::kNone},
      {"header CRC", fhcrc, limit, OpenFailure::kNone},
      {"wrong header CRC", withHeaderField(gzip, 0x02, std::string(2, '\0')), limit,
       OpenFailure::kBadGzip},
      {"reserved flag", withHeaderField(gzip, 0x20, ""), limit, OpenFailure::kBadGzip},
      {"size field too small", withSizeField(gzip, 1000), limit, OpenFailure::kBadGzip},
      {"size field too large", withSizeField(gzip, 30000), limit, OpenFailure::kBadGzip},
      {"size field past the limit", withSizeField(gzip, 1u << 30), limit, OpenFailure::kBadGzip},
      {"size field of zero", withSizeField(gzip, 0), limit, OpenFailure::kBadGzip},
      {"bomb claiming its size", bomb, limit, OpenFailure::kTooLargeOutput},
      {"bomb claiming a small size", withSizeField(bomb, 100), limit, OpenFailure::kTooLargeOutput},
      {"bomb claiming the limit", withSizeField(bomb, limit), limit, OpenFailure::kTooLargeOutput},
      {"wrong CRC", withSizeField(gzip, 0).replace(gzip.size() - 8, 8, std::string(8, '\0')), limit,
       OpenFailure::kBadGzip},
      {"cut short", gzip.substr(0, gzip.size() - 1), limit, OpenFailure::kBadGzip},
      {"header only", gzip.substr(0, 10), limit, OpenFailure::kBadGzip},
      {"trailing byte", gzip + "\n", limit, OpenFailure::kTrailingData},
      {"two members", gzip + gzip, limit, OpenFailure::kTrailingData},
      {"one distance code, used", literalAndMatch(litlen, oneDistance, distanceBit(0)), limit,
       OpenFailure::kNone},
      {"one distance code, its unused codeword",
       literalAndMatch(litlen, oneDistance, distanceBit(1)), limit, OpenFailure::kBadGzip},
      {"no distance code, a match", literalAndMatch(litlen, Code({0}), distanceBit(0)), limit,
       OpenFailure::kBadGzip},
      {"32 distance codes",
       literalAndMatch(litlen, thirtyTwoDistances,
                       [&](BitWriter* w) { thirtyTwoDistances.put(w, 0); }),
       limit, OpenFailure::kBadGzip},
      {"288 literal/length codes",
       literalAndMatch(Code(lengthsOf(288, {{'a', 1}, {256, 2}, {257, 3}, {287, 3}})), oneDistance,
                       distanceBit(0)),
       limit, OpenFailure::kBadGzip},
      {"end-of-block the only code, used", storedThenEndOnly(0), limit, OpenFailure::kNone},
      {"end-of-block the only code, its unused codeword", storedThenEndOnly(1), limit,
       OpenFailure::kBadGzip},
      {"fixed code, distance code 0", fixedBlockMatch(0), limit, OpenFailure::kNone},
      {"fixed code, distance code 30", fixedBlockMatch(30), limit, OpenFailure::kBadGzip},
      {"fixed code, distance code 31", fixedBlockMatch(31), limit, OpenFailure::kBadGzip},
      {"fixed code, literal/length code 286", fixedBlockCode(0xC6, 8), limit,
       OpenFailure::kBadGzip},
      {"fixed code, literal/length code 287", fixedBlockCode(0xC7, 8), limit,
       OpenFailure::kBadGzip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.gzip.data());
    // A marker that no case inflates to. It shows whether a decoder wrote to its output.
    std::string whole = "untouched";
    std::string streamed = "untouched";
    EXPECT_EQ(gunzipMember(data, c.gzip.size(), c.maxOutput, &whole), c.expected);
    EXPECT_EQ(gunzipMemberStreaming(data, c.gzip.size(), c.maxOutput, &streamed), c.expected);
    EXPECT_TRUE(whole == streamed);
    // The output is replaced exactly when decoding succeeds, which includes the empty text. After
    // a failure the caller's string must still hold its old content.
    EXPECT_EQ(whole == "untouched", c.expected != OpenFailure::kNone);
  }
}

// The same member passes with a limit of 8388608 bytes, its exact size, and fails with one byte
// less. So the limit decides here and not a fault in the data.
TEST(GunzipTest, StopsAtTheOutputLimitOfAValidMember) {
  const std::string bomb = gzipBomb(8);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bomb.data());
  std::string text;
  EXPECT_EQ(gunzipMember(data, bomb.size(), 8 << 20, &text), OpenFailure::kNone);
  EXPECT_EQ(text, std::string(8 << 20, '\0'));
  text = "untouched";
  EXPECT_EQ(gunzipMember(data, bomb.size(), (8 << 20) - 1, &text), OpenFailure::kTooLargeOutput);
  EXPECT_EQ(text, "untouched");
}

TEST(Base64Test, DecodesBothAlphabetsAndRejectsTheRest) {
  const struct {
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, ""},
      {"TWFu", true, "Man"},
      {"TWE=", true, "Ma"},
      {"TWE", true, "Ma"},
      {"TQ==", true, "M"},
      {"TQ", true, "M"},
      {"+/+/", true, "\xFB\xFF\xBF"},
      {"-_-_", true, "\xFB\xFF\xBF"},
      {" TW\tFu\r\n", true, "Man"},
      {"TWE= ", true, "Ma"},
      {"T", false, ""},
      {"TWFuT", false, ""},
      {"TQ=", false, ""},
      {"TQ===", false, ""},
      {"TWFu====", false, ""},
      {"TWFu=", false, ""},
      {"TW=u", false, ""},
      {"=", false, ""},
      {"TWF*", false, ""},
      {"TWF\xC3\xA9", false, ""},
      {"%2B", false, ""},
  };
  for (const auto& c : cases) {
    std::string bytes;
    EXPECT_EQ(decodeBase64(c.text, &bytes), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
    }
  }
}

// The memory behind `data` belongs to the BIO, so the text is copied out before the caller's BIO
// is freed.
std::string memText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Reads the plain key and writes it again as encrypted PKCS#8, so the key itself is a usable one
// and only the encryption stands in the way.
std::string encryptedPem(const std::string& pem) {
  const BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  const PkeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  const BioPtr out(BIO_new(BIO_s_mem()));
  // The 6 in the call below is the passphrase length without the closing NUL and must change with
  // the text.
  static char passphrase[] = "secret";
  PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_128_cbc(), passphrase, 6, nullptr,
                                nullptr);
  return memText(out.get());
}

// Takes the key by value, so a temporary can be passed in and is released on return. The PEM is
// written without encryption.
std::string pemOf(PkeyPtr key) {
  const BioPtr out(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return memText(out.get());
}

TEST(PayloadOpenerTest, RefusesKeysAndIvsThatCannotOpenPayloads) {
  const std::string devPem = testKeys().dev.privatePem;
  const struct {
    const char* name;
    std::string pem;
    std::string iv;
  } cases[] = {
      {"not PEM", "hello", devIv()},
      {"public key",
       "-----BEGIN PUBLIC KEY-----\n" + testKeys().dev.publicText + "\n-----END PUBLIC KEY-----\n",
       devIv()},
      {"encrypted key, never prompts", encryptedPem(devPem), devIv()},
      {"RSA 2048-bit key", pemOf(PkeyPtr(EVP_RSA_gen(2048))), devIv()},
      {"EC key", pemOf(PkeyPtr(EVP_EC_gen("P-256"))), devIv()},
      {"IV of 15 characters", devPem, devIv().substr(1)},
      {"IV of 17 characters", devPem, devIv() + "x"},
      {"IV with a control character", devPem, devIv().substr(1) + "\t"},
  };
  for (const auto& c : cases) {
    const auto opener = PayloadOpener::fromPem(c.pem, c.iv, {});
    ASSERT_FALSE(opener) << c.name;
    EXPECT_FALSE(opener.error().empty()) << c.name;
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace quillmar::testing
