// One gzip member, inflated into a bounded buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/opener/payload_opener.h"

namespace quillmar {

// Inflates exactly one gzip member that fills the whole input, into *text
// (left as it was on failure). Never writes more than maxOutput bytes, nor
// more than the size field claims before checking it; the size field is only
// a hint and never trusted past maxOutput.
//
// A member whose size field is within maxOutput and within what deflate can
// expand to is decoded in one go into a buffer of that size: by libdeflate
// when it has the plain header the sender writes (no optional fields) and
// its deflate stream is stored blocks up to a last block that is stored, of
// the fixed code or with a complete dynamic header; by zlib otherwise. Any
// other member, and one whose size field turns out wrong, goes through
// zlib's streaming inflate, which stops as soon as the output passes
// maxOutput. All give the same result for the same input.
OpenFailure gunzipMember(const std::uint8_t* data, std::size_t size, std::size_t maxOutput,
                         std::string* text);

// The zlib path alone; the member's own size field is not used.
OpenFailure gunzipMemberStreaming(const std::uint8_t* data, std::size_t size, std::size_t maxOutput,
                                  std::string* text);

}  // namespace quillmar
