#include "host/system_property.h"

#include <stdint.h>
#include <string.h>

#include "host/platform.h"

#if !defined(__ANDROID__)
// The host build links stand-ins of the platform's functions (standins/sysprop).
struct prop_info;
extern "C" {
__attribute__((visibility("hidden"))) const prop_info* __system_property_find(const char* name);
__attribute__((visibility("hidden"))) void __system_property_read_callback(
    const prop_info* info,
    void (*callback)(void* cookie, const char* name, const char* value, uint32_t serial),
    void* cookie);
}
#endif

namespace quillmar {
namespace {

struct PropertyBuffer {
  char* value;
  int length;
};

void copyValue(void* cookie, const char* /*name*/, const char* value, uint32_t /*serial*/) {
  auto* buffer = static_cast<PropertyBuffer*>(cookie);
  size_t length = strnlen(value, kPropertyValueLimit);
  memcpy(buffer->value, value, length);
  buffer->value[length] = '\0';
  buffer->length = static_cast<int>(length);
}

}  // namespace

// Not __system_property_get: for a read-only value longer than
// kPropertyValueLimit bytes it gives a fixed message instead of the value.
int readSystemProperty(const char* name, char* value) {
  PropertyBuffer buffer{value, 0};
  value[0] = '\0';
  const prop_info* info = __system_property_find(name);
  if (info != nullptr) __system_property_read_callback(info, copyValue, &buffer);
  return buffer.length;
}

}  // namespace quillmar
