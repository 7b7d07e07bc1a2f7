#include "tools/opener/gunzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

namespace quillmar {
namespace {

// zlib counts in 32-bit units; larger spans are fed in slices.
constexpr std::size_t kMaxSlice = std::size_t{1} << 30;
constexpr std::size_t kFirstGuess = std::size_t{16} * 1024;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// Output space that doubles on demand up to a ceiling. realloc keeps
// untouched pages unmapped, so a bomb costs what it managed to write, not
// what it claims.
class OutputBuffer {
 public:
  explicit OutputBuffer(std::size_t ceiling) : ceiling_(ceiling) {}

  bool start(std::size_t capacity) {
    data_.reset(static_cast<char*>(std::malloc(capacity)));
    capacity_ = data_ ? capacity : 0;
    return data_ != nullptr;
  }

  // kTooLargeOutput once the ceiling is reached; the content is kept.
  OpenFailure grow() {
    if (capacity_ == ceiling_) return OpenFailure::kTooLargeOutput;
    const std::size_t grown = capacity_ > ceiling_ / 2 ? ceiling_ : capacity_ * 2;
    // realloc takes the block over; on failure the old block is still ours.
    char* old = data_.release();
    char* moved = static_cast<char*>(std::realloc(old, grown));
    if (!moved) {
      data_.reset(old);
      return OpenFailure::kInternal;
    }
    data_.reset(moved);
    capacity_ = grown;
    return OpenFailure::kNone;
  }

  char* data() const { return data_.get(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<char, FreeDeleter> data_;
  std::size_t capacity_ = 0;
  std::size_t ceiling_;
};

class Inflater {
 public:
  Inflater() = default;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // 16 + MAX_WBITS: a gzip wrapper only, no zlib or raw deflate.
  bool start() {
    ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
    return ready_;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// Header (10 bytes) and trailer (CRC-32, then the size mod 2^32).
constexpr std::size_t kHeaderBytes = 10;
constexpr std::size_t kTrailerBytes = 8;
// Deflate expands at most 1032 to 1; a size field beyond that cannot be true.
constexpr std::size_t kMaxDeflateRatio = 1032;
constexpr std::size_t kRatioSlack = 1024;

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread: it is a few KB of tables, made once and
// reused, and never shared between threads.
libdeflate_decompressor* threadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

// The plain header: gzip magic, deflate, no flags (so no optional fields).
bool hasPlainHeader(const std::uint8_t* data) {
  return data[0] == 0x1F && data[1] == 0x8B && data[2] == 8 && data[3] == 0;
}

std::size_t sizeField(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* field = data + size - 4;
  return static_cast<std::size_t>(field[0]) | static_cast<std::size_t>(field[1]) << 8 |
         static_cast<std::size_t>(field[2]) << 16 | static_cast<std::size_t>(field[3]) << 24;
}

// A deflate stream's bits, least significant first; false past the end.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool bits(int count, unsigned* value) {
    if (!fill(count)) return false;
    *value = static_cast<unsigned>(buffer_ & ((std::uint64_t{1} << count) - 1));
    drop(count);
    return true;
  }

  // Up to `count` bits without taking them; *available says how many there were.
  unsigned peek(int count, int* available) {
    fill(count);
    *available = std::min(count, held_);
    return static_cast<unsigned>(buffer_ & ((std::uint64_t{1} << count) - 1));
  }
  void drop(int count) {
    buffer_ >>= count;
    held_ -= count;
  }

  // Goes to the next byte boundary, then past `count` whole bytes.
  bool skipBytes(std::size_t count) {
    drop(held_ % 8);
    for (; count > 0 && held_ > 0; --count) drop(8);
    if (size_ - at_ < count) return false;
    at_ += count;
    return true;
  }

 private:
  bool fill(int count) {
    while (held_ < count) {
      if (at_ == size_) return false;
      buffer_ |= static_cast<std::uint64_t>(data_[at_++]) << held_;
      held_ += 8;
    }
    return true;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint64_t buffer_ = 0;
  int held_ = 0;
};

constexpr int kMaxCodeBits = 15;
constexpr std::size_t kMaxLitlenCodes = 286;   // RFC 1951 3.2.5; 286 and 287 never occur
constexpr std::size_t kMaxDistanceCodes = 30;  // 30 and 31 never occur

// Whether Huffman code lengths make a complete code, every codeword standing
// for a symbol. An empty code, a single code of one bit and an
// over-subscribed code are not complete.
bool isComplete(const std::uint8_t* lengths, std::size_t n, int (*count)[kMaxCodeBits + 1]) {
  std::fill(std::begin(*count), std::end(*count), 0);
  for (std::size_t sym = 0; sym < n; ++sym) ++(*count)[lengths[sym]];
  int left = 1;
  for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
    left = 2 * left - (*count)[bits];
    if (left < 0) return false;
  }
  return left == 0;
}

// The code-length code of a dynamic header, by table: its codes are at most
// 7 bits long.
class LengthCode {
 public:
  static constexpr int kBits = 7;

  bool build(const std::uint8_t (&lengths)[19]) {
    int count[kMaxCodeBits + 1];
    if (!isComplete(lengths, 19, &count)) return false;
    unsigned next[kBits + 2] = {};
    for (int bits = 1; bits <= kBits; ++bits) {
      next[bits + 1] = (next[bits] + static_cast<unsigned>(count[bits])) << 1;
    }
    for (unsigned sym = 0; sym < 19; ++sym) {
      const int length = lengths[sym];
      if (length == 0) continue;
      // Codes go most significant bit first: the table is indexed by the
      // bits as read.
      const unsigned code = next[length]++;
      unsigned reversed = 0;
      for (int i = 0; i < length; ++i) reversed |= (code >> i & 1) << (length - 1 - i);
      for (unsigned fill = reversed; fill < (1u << kBits); fill += 1u << length) {
        entries_[fill] = {static_cast<std::uint8_t>(sym), static_cast<std::uint8_t>(length)};
      }
    }
    return true;
  }

  // The next symbol; -1 past the end of the data.
  int decode(BitReader* in) const {
    int available = 0;
    const Entry entry = entries_[in->peek(kBits, &available)];
    if (entry.length > available) return -1;
    in->drop(entry.length);
    return entry.symbol;
  }

 private:
  struct Entry {
    std::uint8_t symbol;
    std::uint8_t length;
  };
  Entry entries_[1u << kBits] = {};
};

// The code lengths of both codes, `total` of them, sent with the
// code-length code; false where they run past `total` or the data.
bool readCodeLengths(BitReader* in, const LengthCode& lengthCode, std::size_t total,
                     std::uint8_t* lengths) {
  for (std::size_t have = 0; have < total;) {
    const int sym = lengthCode.decode(in);
    if (sym < 0) return false;
    if (sym < 16) {
      lengths[have++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    // 16 repeats the last length 3 to 6 times; 17 and 18 write 3 to 10 and
    // 11 to 138 zeros.
    const int extraBits = sym == 16 ? 2 : sym == 17 ? 3 : 7;
    const unsigned least = sym == 18 ? 11 : 3;
    unsigned extra = 0;
    if ((sym == 16 && have == 0) || !in->bits(extraBits, &extra)) return false;
    const std::size_t repeat = least + extra;
    if (repeat > total - have) return false;
    const std::uint8_t value = sym == 16 ? lengths[have - 1] : 0;
    std::fill(lengths + have, lengths + have + repeat, value);
    have += repeat;
  }
  return true;
}

// The header of a dynamic block, from HLIT on: true when its counts are in
// range and its three codes are complete.
bool isCompleteDynamicHeader(BitReader* in) {
  unsigned hlit = 0;
  unsigned hdist = 0;
  unsigned hclen = 0;
  if (!in->bits(5, &hlit) || !in->bits(5, &hdist) || !in->bits(4, &hclen)) return false;
  const std::size_t litlenCount = hlit + 257;
  const std::size_t total = litlenCount + hdist + 1;
  if (litlenCount > kMaxLitlenCodes || hdist + 1 > kMaxDistanceCodes) return false;

  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::uint8_t codeLengths[19] = {};
  for (unsigned i = 0; i < hclen + 4; ++i) {
    unsigned length = 0;
    if (!in->bits(3, &length)) return false;
    codeLengths[kOrder[i]] = static_cast<std::uint8_t>(length);
  }
  LengthCode lengthCode;
  if (!lengthCode.build(codeLengths)) return false;

  std::uint8_t lengths[kMaxLitlenCodes + kMaxDistanceCodes] = {};
  if (!readCodeLengths(in, lengthCode, total, lengths)) return false;
  int count[kMaxCodeBits + 1];
  return lengths[256] != 0 && isComplete(lengths, litlenCount, &count) &&
         isComplete(lengths + litlenCount, hdist + 1, &count);
}

// libdeflate and zlib decode the same for streams whose codes are complete,
// and differ on some that are not: libdeflate reads the unused codeword of a
// single one-bit code, and a use of an empty code, as symbols; zlib, like
// RFC 1951, as errors. The headers of compressed blocks can only be found by
// decoding the blocks before them, so a stream qualifies for libdeflate when
// it is stored blocks up to a last block that is stored, of the fixed code
// or with a complete dynamic header (what zlib writes for a document of up to
// some tens of KB); zlib decides every other.
bool hasOnlyCheckedBlocks(const std::uint8_t* deflate, std::size_t size) {
  BitReader in(deflate, size);
  for (;;) {
    unsigned last = 0;
    unsigned type = 0;
    if (!in.bits(1, &last) || !in.bits(2, &type)) return false;
    if (type == 0) {
      unsigned length = 0;
      unsigned complement = 0;
      if (!in.skipBytes(0) || !in.bits(16, &length) || !in.bits(16, &complement) ||
          length != (~complement & 0xFFFFu) || !in.skipBytes(length)) {
        return false;
      }
      if (last) return true;
      continue;
    }
    if (!last) return false;
    if (type == 1) return true;
    return type == 2 && isCompleteDynamicHeader(&in);
  }
}

// The size field, when it can be true: within maxOutput and within what
// deflate can expand the input to.
std::optional<std::size_t> plausibleSize(const std::uint8_t* data, std::size_t size,
                                         std::size_t maxOutput) {
  if (size < kHeaderBytes + kTrailerBytes) return std::nullopt;
  const std::size_t claimed = sizeField(data, size);
  if (claimed > maxOutput || claimed > size * kMaxDeflateRatio + kRatioSlack) return std::nullopt;
  return claimed;
}

// kNone with *text filled, or a final failure; nothing when the size field
// proved wrong and the streaming inflate must decide.
std::optional<OpenFailure> decodeWithLibdeflate(const std::uint8_t* data, std::size_t size,
                                                std::size_t claimed, std::string* text) {
  libdeflate_decompressor* decompressor = threadDecompressor();
  if (decompressor == nullptr) return std::nullopt;
  std::string out;
  try {
    out.resize(claimed);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::size_t consumed = 0;
  std::size_t produced = 0;
  const libdeflate_result rc = libdeflate_gzip_decompress_ex(decompressor, data, size, out.data(),
                                                             out.size(), &consumed, &produced);
  // Out of room: the size field was wrong; zlib finds out how.
  if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) return std::nullopt;
  if (rc != LIBDEFLATE_SUCCESS) return OpenFailure::kBadGzip;
  if (consumed != size) return OpenFailure::kTrailingData;
  out.resize(produced);
  text->swap(out);
  return OpenFailure::kNone;
}

enum class InflateStop { kEnd, kFull, kFailed };

// Runs zlib's inflate from data + *consumed into out + *produced until the
// member ends, out is full (capacity reached) or the stream is bad
// (*failure says how).
InflateStop inflateInto(z_stream* zs, const std::uint8_t* data, std::size_t size,
                        std::size_t* consumed, char* out, std::size_t capacity,
                        std::size_t* produced, OpenFailure* failure) {
  for (;;) {
    const std::size_t inSlice = std::min(size - *consumed, kMaxSlice);
    const std::size_t outSlice = std::min(capacity - *produced, kMaxSlice);
    zs->next_in = const_cast<Bytef*>(data + *consumed);
    zs->avail_in = static_cast<uInt>(inSlice);
    zs->next_out = reinterpret_cast<Bytef*>(out + *produced);
    zs->avail_out = static_cast<uInt>(outSlice);

    const int rc = inflate(zs, Z_NO_FLUSH);
    *consumed += inSlice - zs->avail_in;
    *produced += outSlice - zs->avail_out;
    if (rc == Z_STREAM_END) return InflateStop::kEnd;
    // Out of room: full, or a slice of it. Out of input instead: the member
    // is cut short.
    if (rc == Z_OK || (rc == Z_BUF_ERROR && zs->avail_out == 0)) {
      if (*produced == capacity) return InflateStop::kFull;
      continue;
    }
    *failure = rc == Z_MEM_ERROR ? OpenFailure::kInternal : OpenFailure::kBadGzip;
    return InflateStop::kFailed;
  }
}

// As decodeWithLibdeflate, with zlib: for the members libdeflate must not
// decide, when their size field can be true.
std::optional<OpenFailure> inflateWhole(const std::uint8_t* data, std::size_t size,
                                        std::size_t claimed, std::string* text) {
  Inflater inflater;
  if (!inflater.start()) return std::nullopt;
  std::string out;
  try {
    out.resize(claimed);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::size_t consumed = 0;
  std::size_t produced = 0;
  OpenFailure failure = OpenFailure::kNone;
  const InflateStop stop = inflateInto(&inflater.stream(), data, size, &consumed, out.data(),
                                       out.size(), &produced, &failure);
  if (stop == InflateStop::kFull) return std::nullopt;
  if (stop == InflateStop::kFailed) return failure;
  if (consumed != size) return OpenFailure::kTrailingData;
  out.resize(produced);
  text->swap(out);
  return OpenFailure::kNone;
}

}  // namespace

OpenFailure gunzipMember(const std::uint8_t* data, std::size_t size, std::size_t maxOutput,
                         std::string* text) {
  if (const std::optional<std::size_t> claimed = plausibleSize(data, size, maxOutput)) {
    const bool checked =
        hasPlainHeader(data) &&
        hasOnlyCheckedBlocks(data + kHeaderBytes, size - kHeaderBytes - kTrailerBytes);
    const std::optional<OpenFailure> whole = checked
                                                 ? decodeWithLibdeflate(data, size, *claimed, text)
                                                 : inflateWhole(data, size, *claimed, text);
    if (whole) return *whole;
  }
  return gunzipMemberStreaming(data, size, maxOutput, text);
}

OpenFailure gunzipMemberStreaming(const std::uint8_t* data, std::size_t size, std::size_t maxOutput,
                                  std::string* text) {
  Inflater inflater;
  if (!inflater.start()) return OpenFailure::kInternal;

  // The buffer never grows past maxOutput + 1: one byte more is enough to
  // know the limit was passed.
  const std::size_t ceiling = maxOutput == SIZE_MAX ? maxOutput : maxOutput + 1;
  OutputBuffer buffer(ceiling);
  if (!buffer.start(std::min(ceiling, std::max(kFirstGuess, size * 8)))) {
    return OpenFailure::kInternal;
  }

  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (;;) {
    OpenFailure failure = OpenFailure::kNone;
    const InflateStop stop = inflateInto(&inflater.stream(), data, size, &consumed, buffer.data(),
                                         buffer.capacity(), &produced, &failure);
    if (stop == InflateStop::kEnd) break;
    if (stop == InflateStop::kFailed) return failure;
    const OpenFailure grown = buffer.grow();
    if (grown != OpenFailure::kNone) return grown;
  }
  if (produced > maxOutput) return OpenFailure::kTooLargeOutput;
  // A second member, or anything else after the first.
  if (consumed != size) return OpenFailure::kTrailingData;
  try {
    text->assign(buffer.data(), produced);
  } catch (const std::bad_alloc&) {
    return OpenFailure::kInternal;
  }
  return OpenFailure::kNone;
}

}  // namespace quillmar
