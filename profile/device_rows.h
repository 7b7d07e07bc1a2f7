// The "device" object's 42 entries, in document order.
#pragma once

#include <array>

#include "profile/placeholder.h"

namespace quillmar {

enum class DeviceSource {
  kAppLabel,
  kPackageName,
  kSystemProperty,  // name: the property
  kVersionCode,
  kVersionName,
  kBatteryPercent,
  kBatteryExtra,   // name: the intent extra
  kConstant,       // name: the text written
  kLocaleText,     // name: the Locale method
  kDisplayMetric,  // name: the DisplayMetrics field
  kIdentityEntry,  // name: the entry of a.a's object
  kCompanion,      // a static method of a companion class
};

inline constexpr int kMaxCompanionTexts = 10;

struct DeviceRow {
  const char* key;
  DeviceSource source;
  const char* name = nullptr;
  const char* companionClass = nullptr;
  const char* method = nullptr;
  const char* signature = nullptr;
  bool withContext = false;
  std::array<const char*, kMaxCompanionTexts> texts{};  // passed after the Context
};

#define CTX "Landroid/content/Context;"
#define STR "Ljava/lang/String;"
#define STR3 STR STR STR
#define STR5 STR3 STR STR
#define STR6 STR5 STR
#define STR7 STR6 STR
#define STR10 STR7 STR3
#define JSON_OBJECT "Lorg/json/JSONObject;"
#define JSON_ARRAY "Lorg/json/JSONArray;"

// clang-format off
inline const DeviceRow kDeviceRows[] = {
    {"app", DeviceSource::kAppLabel},
    {"vendor", DeviceSource::kPackageName},
    {"model1", DeviceSource::kSystemProperty, "ro.product.brand"},
    {"dmodel", DeviceSource::kSystemProperty, "ro.product.model"},
    {"dname", DeviceSource::kSystemProperty, "ro.build.user"},
    {"osver", DeviceSource::kSystemProperty, "ro.build.version.release"},
    {"build", DeviceSource::kVersionCode},
    {"release", DeviceSource::kVersionName},
    {"br", DeviceSource::kBatteryPercent},
    {"bs", DeviceSource::kBatteryExtra, "status"},
    {"plugState", DeviceSource::kBatteryExtra, "plugged"},
    {"health", DeviceSource::kBatteryExtra, "health"},
    {"androidId", DeviceSource::kConstant, kUnknownPlaceholder},
    {"coun", DeviceSource::kLocaleText, "getCountry"},
    {"lang", DeviceSource::kLocaleText, "getLanguage"},
    {"dw", DeviceSource::kDisplayMetric, "widthPixels"},
    {"dh", DeviceSource::kDisplayMetric, "heightPixels"},
    {"idv", DeviceSource::kIdentityEntry, "a"},
    {"meid", DeviceSource::kIdentityEntry, "b"},
    {"carrier", DeviceSource::kCompanion, nullptr, "a", "b", "(" CTX ")" STR, true},
    {"radio", DeviceSource::kCompanion, nullptr, "a", "c", "(" CTX ")" STR, true},
    {"ip", DeviceSource::kCompanion, nullptr, "b", "a", "()" JSON_OBJECT},
    {"dns", DeviceSource::kCompanion, nullptr, "b", "b", "()" JSON_ARRAY},
    {"jbd", DeviceSource::kCompanion, nullptr, "b", "c", "(" CTX ")" STR, true},
    {"mac", DeviceSource::kCompanion, nullptr, "c", "a", "(" CTX ")" STR, true},
    {"mems", DeviceSource::kCompanion, nullptr, "c", "b", "(" CTX ")" STR, true},
    {"os", DeviceSource::kConstant, "android"},
    {"py", DeviceSource::kCompanion, nullptr, "d", "a", "(" CTX ")" STR, true},
    {"cpuname", DeviceSource::kCompanion, nullptr, "d", "b", "()" STR},
    {"loc", DeviceSource::kCompanion, nullptr, "d", "c", "(" CTX ")" JSON_OBJECT, true},
    {"mLinuxKernal", DeviceSource::kCompanion, nullptr, "e", "a", "()" STR},
    {"baseBand", DeviceSource::kCompanion, nullptr, "e", "b", "()" STR},
    {"baseinn", DeviceSource::kCompanion, nullptr, "e", "c", "()" STR},
    {"isHaveHook", DeviceSource::kCompanion, nullptr, "f", "a", "(" CTX STR3 ")" JSON_OBJECT,
     true, {"isHaveXposed", "isHaveSubstrate", "isHaveFrida"}},
    {"xposedInfo", DeviceSource::kCompanion, nullptr, "f", "b", "(" CTX STR10 ")" JSON_OBJECT,
     true, {"xposedApp", "xposedImei", "xposedSerial", "xposedSsid", "xposedMac",
            "xposedAddress", "xposedAndroidId", "xposedImsi", "xposedLatitude",
            "xposedLongitude"}},
    {"emulator", DeviceSource::kCompanion, nullptr, "f", "c", "(" CTX STR10 ")" JSON_OBJECT,
     true, {"checkEmulator", "checkBuild", "checkPkg", "checkMac", "checkPipes",
            "checkQEmuDriverFile", "checkHasBlueTooth", "checkHasLightSensorManager",
            "checkCpuInfo", "emulatorData"}},
    {"debug", DeviceSource::kCompanion, nullptr, "g", "a", "(" CTX STR5 ")" JSON_OBJECT, true,
     {"isOpenDebug", "isDebugVersion", "isDebugging", "isReadProcStatus",
      "isAllowMockLocation"}},
    {"checkVirtual", DeviceSource::kCompanion, nullptr, "g", "b", "(" CTX STR3 ")" JSON_OBJECT,
     true, {"checkByPrivateFilePath", "checkByMultiApkPackageName", "checkByHasSameUid"}},
    {"dpSerial", DeviceSource::kCompanion, nullptr, "g", "c", "(" STR6 ")" JSON_OBJECT, false,
     {"pelorix", "tencent", "system", "pelorixFile", "tencentFile", "systemFile"}},
    {"ssid", DeviceSource::kCompanion, nullptr, "g", "d", "(" CTX ")" STR, true},
    {"bssid", DeviceSource::kCompanion, nullptr, "g", "e", "(" CTX ")" STR, true},
    {"wifiinfo", DeviceSource::kCompanion, nullptr, "g", "f", "(" CTX STR7 ")" JSON_OBJECT, true,
     {"BSSID", "nIpAddress", "MacAddress", "NetworkId", "LinkSpeed", "Rssi",
      "SupplicantState"}},
};
// clang-format on

#undef CTX
#undef STR
#undef STR3
#undef STR5
#undef STR6
#undef STR7
#undef STR10
#undef JSON_OBJECT
#undef JSON_ARRAY

static_assert(sizeof kDeviceRows / sizeof kDeviceRows[0] == 42, "the device object has 42 entries");

}  // namespace quillmar
