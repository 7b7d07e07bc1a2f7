// Host stand-ins for bionic's system property functions, over /system/build.prop.
// As on the platform, __system_property_get gives a read-only ("ro.") value
// longer than kPropertyValueLimit bytes as a fixed message, and the callback
// gives every value whole.
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "host/platform.h"
#include "standins/sysprop/build_prop.h"

struct prop_info {
  std::string name;
};

namespace {

constexpr char kLongValueText[] = "Must use __system_property_read_callback() to read";

// One record per name, kept for the life of the process as the platform's
// property area is, so a pointer handed out stays valid.
const prop_info* propertyInfo(const char* name) {
  static std::mutex lock;
  static auto* infos = new std::deque<prop_info>;
  std::lock_guard<std::mutex> hold(lock);
  for (const prop_info& info : *infos) {
    if (info.name == name) return &info;
  }
  infos->push_back(prop_info{name});
  return &infos->back();
}

}  // namespace

extern "C" const prop_info* __system_property_find(const char* name) {
  if (!quillmar::host::findBuildProperty(quillmar::host::kBuildPropPath, name)) return nullptr;
  return propertyInfo(name);
}

extern "C" void __system_property_read_callback(const prop_info* info,
                                                void (*callback)(void* cookie, const char* name,
                                                                 const char* value,
                                                                 uint32_t serial),
                                                void* cookie) {
  std::string value =
      quillmar::host::readBuildProperty(quillmar::host::kBuildPropPath, info->name.c_str());
  callback(cookie, info->name.c_str(), value.c_str(), 0);
}

extern "C" int __system_property_get(const char* name, char* value) {
  std::string text = quillmar::host::readBuildProperty(quillmar::host::kBuildPropPath, name);
  using quillmar::kPropertyValueLimit;
  if (text.size() > kPropertyValueLimit && std::strncmp(name, "ro.", 3) == 0) text = kLongValueText;
  size_t length = std::min(text.size(), kPropertyValueLimit);
  std::memcpy(value, text.data(), length);
  value[length] = '\0';
  return static_cast<int>(length);
}
