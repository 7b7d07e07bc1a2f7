// One gzip member, inflated into a bounded buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/opener/payload_opener.h"

namespace quillmar {

// Inflates exactly one gzip member that fills the whole input. Stops as soon
// as the output passes maxOutput; the member's own size field is not used.
OpenFailure gunzipMember(const std::uint8_t* data, std::size_t size, std::size_t maxOutput,
                         std::string* text);

}  // namespace quillmar
