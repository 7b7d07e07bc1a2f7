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

// kNone with *text filled, or a final failure; nothing when zlib must decide.
std::optional<OpenFailure> gunzipWhole(const std::uint8_t* data, std::size_t size,
                                       std::size_t maxOutput, std::string* text) {
  if (size < kHeaderBytes + kTrailerBytes || !hasPlainHeader(data)) return std::nullopt;
  const std::size_t claimed = sizeField(data, size);
  if (claimed > maxOutput || claimed > size * kMaxDeflateRatio + kRatioSlack) return std::nullopt;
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

}  // namespace

OpenFailure gunzipMember(const std::uint8_t* data, std::size_t size, std::size_t maxOutput,
                         std::string* text) {
  const std::optional<OpenFailure> whole = gunzipWhole(data, size, maxOutput, text);
  return whole ? *whole : gunzipMemberStreaming(data, size, maxOutput, text);
}

OpenFailure gunzipMemberStreaming(const std::uint8_t* data, std::size_t size, std::size_t maxOutput,
                                  std::string* text) {
  Inflater inflater;
  if (!inflater.start()) return OpenFailure::kInternal;
  z_stream& zs = inflater.stream();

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
    if (produced == buffer.capacity()) {
      const OpenFailure grown = buffer.grow();
      if (grown != OpenFailure::kNone) return grown;
    }
    const std::size_t inSlice = std::min(size - consumed, kMaxSlice);
    const std::size_t outSlice = std::min(buffer.capacity() - produced, kMaxSlice);
    zs.next_in = const_cast<Bytef*>(data + consumed);
    zs.avail_in = static_cast<uInt>(inSlice);
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data() + produced);
    zs.avail_out = static_cast<uInt>(outSlice);

    const int rc = inflate(&zs, Z_NO_FLUSH);
    consumed += inSlice - zs.avail_in;
    produced += outSlice - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // Out of room: grow and go on. Out of input instead: the member is cut short.
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) continue;
    return rc == Z_MEM_ERROR ? OpenFailure::kInternal : OpenFailure::kBadGzip;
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
