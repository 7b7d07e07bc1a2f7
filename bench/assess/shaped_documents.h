// Documents in the document's own shape for the benchmarks: every "device"
// key (the companion's check objects optionally as placeholders) and the
// "unique" keys, values like a phone's, a seed in the volatile ones.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "profile/device_rows.h"
#include "profile/placeholder.h"
#include "unique/storage_rows.h"
#include "unique/unique_rows.h"

namespace quillmar::bench {
namespace shaped {

inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

inline std::string namedObject(const DeviceRow& row, const char* value) {
  std::string out = "{";
  for (const char* name : row.texts) {
    if (name == nullptr) break;
    if (out.size() > 1) out += ",";
    out += quoted(name) + ":" + quoted(value);
  }
  return out + "}";
}

// With `checks` false the companion's check objects are placeholders, as
// when its class fails: the smallest documents of this shape.
inline std::string companionValue(const DeviceRow& row, bool checks) {
  const std::string key = row.key;
  const char* result = std::strchr(row.signature, ')') + 1;
  if (std::strcmp(result, "Lorg/json/JSONArray;") == 0) return R"(["192.168.1.1","8.8.8.8"])";
  if (std::strcmp(result, "Lorg/json/JSONObject;") == 0) {
    if (!checks && row.texts[0] != nullptr) return quoted(kUnknownPlaceholder);
    if (row.texts[0] == nullptr) return R"({"wlan0":"192.168.1.23","rmnet0":"10.112.5.41"})";
    return namedObject(row, key == "wifiinfo" ? "a4:91:b1:2c:3d:4e" : "0");
  }
  if (key == "cpuname") return quoted("Qualcomm Technologies, Inc SM8150");
  if (key == "mLinuxKernal") return quoted("4.14.186-perf");
  if (key == "jbd" || key == "py") return quoted("0");
  return quoted("v");
}

inline std::string propertyValue(const char* property) {
  const std::string name = property;
  if (name == "ro.product.brand") return "quenby";
  if (name == "ro.product.model") return "Q-Tab 8";
  if (name == "ro.build.version.release") return "9";
  return "builder";
}

inline std::string deviceObject(unsigned seed, bool checks) {
  std::string out = "{";
  for (const DeviceRow& row : kDeviceRows) {
    if (out.size() > 1) out += ",";
    out += quoted(row.key) + ":";
    switch (row.source) {
      case DeviceSource::kSystemProperty:
        out += quoted(propertyValue(row.name));
        break;
      case DeviceSource::kVersionCode:
      case DeviceSource::kBatteryPercent:
      case DeviceSource::kBatteryExtra:
      case DeviceSource::kDisplayMetric:
        out += quoted(std::to_string(seed % 90 + 10));
        break;
      case DeviceSource::kConstant:
        out += quoted(row.name);
        break;
      case DeviceSource::kCompanion:
        out += companionValue(row, checks);
        break;
      default:
        out += quoted(std::to_string(seed));
        break;
    }
  }
  return out + "}";
}

inline std::string uniqueObject(unsigned seed, std::size_t lcdBytes) {
  std::string times = "{";
  for (const StorageDirectory& directory : kStorageDirectories) {
    if (times.size() > 1) times += ",";
    times += quoted(directory.key) + ":" +
             quoted("2020-09-13 12:26:40#" + std::to_string(1600000000 + seed) + ".123456789");
  }
  times += "}";
  return std::string(R"({"br_list":{"man":"Quenby","man_s":"Quenby","br":"quenby","br_s":"quenby",)"
                     R"("model":"Q-Tab 8","model_s":"Q-Tab 8","release":"9","release_s":"9",)"
                     R"("api":"28","api_s":"28","product":"qtab8","product_s":"qtab8",)"
                     R"("a":"armeabi-v7a","a_list":"armeabi-v7a,armeabi","arch":"armv7l",)"
                     R"("model_name":"QTAB8","har":"mt6765"},"t":)") +
         times + R"(,"mo":"1","boot":"9b1c2d3e-4f50-4a6b-8c7d-)" + std::to_string(100000 + seed) +
         R"(","path":"/data/user/0/com.pelorix.demo/files","br_info":{"capacity":"4000"},)"
         R"("p_info":{"z_version":"zygote32","id":"2","name":"zygote64"},"mo_pro":["zygote64"],)"
         R"("core":"0-7","clock":"300000-1785600","part":"/dev/block/dm-0","c_mod":"SM8150",)"
         R"("s":"mt6765","ken":"Linux version 4.14.186-perf (build@host) #1 SMP PREEMPT",)"
         R"("mem":"7834624","flash":"EMC32G0x000090","lcd":")" +
         std::string(lcdBytes, 'p') + "\"}";
}

}  // namespace shaped

// A document of exactly `size` bytes (at least its keys' size), its panel
// text making up the rest; empty when the keys alone are longer.
inline std::string shapedDocument(std::size_t size, bool checks, unsigned seed) {
  using namespace shaped;
  const auto make = [&](std::size_t lcd) {
    return R"({"device":)" + deviceObject(seed, checks) + R"(,"unique":)" +
           uniqueObject(seed, lcd) + "}";
  };
  const std::size_t bare = make(1).size();
  if (bare > size) return {};
  return make(1 + size - bare);
}

}  // namespace quillmar::bench
