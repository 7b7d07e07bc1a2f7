// Host stand-in for bionic's __system_property_get.
#include <cstring>
#include <string>

#include "host/platform.h"
#include "standins/sysprop/build_prop.h"

extern "C" int __system_property_get(const char* name, char* value) {
  std::string text = quillmar::host::readBuildProperty(quillmar::host::kBuildPropPath, name);
  size_t length = text.size() < PROP_VALUE_MAX - 1 ? text.size() : PROP_VALUE_MAX - 1;
  std::memcpy(value, text.data(), length);
  value[length] = '\0';
  return static_cast<int>(length);
}
