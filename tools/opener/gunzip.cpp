#include "tools/opener/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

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

}  // namespace

OpenFailure gunzipMember(const std::uint8_t* data, std::size_t size, std::size_t maxOutput,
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
