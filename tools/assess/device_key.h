// Device keys: SHA-256 digests of the values that identify a device.
// `stable` reads what survives an app reinstall, an OS update and a reboot
// (hardware and build identity); `build` adds the OS build. Changing a list
// of fields is a new kDeviceKeyVersion.
#pragma once

#include <cstddef>
#include <string>

#include "tools/assess/json_reader.h"

namespace quillmar {

inline constexpr int kDeviceKeyVersion = 1;

enum class KeyField {
  kText,    // the text, trimmed
  kScreen,  // the display's two sides, shorter first (the same in any orientation)
};

struct KeyFieldRow {
  const char* path;  // from the base object; kScreen: the width, height path in `other`
  KeyField field = KeyField::kText;
  const char* other = nullptr;
};

// clang-format off
inline constexpr KeyFieldRow kStableKeyFields[] = {
    {"unique.br_list.man"}, {"unique.br_list.br"}, {"unique.br_list.model"},
    {"unique.s"}, {"unique.br_list.har"},
    {"unique.br_list.a"}, {"unique.br_list.a_list"},
    {"unique.core"}, {"unique.clock"}, {"unique.c_mod"},
    {"unique.flash"}, {"unique.lcd"},
    {"unique.als"}, {"unique.acc"}, {"unique.ps"}, {"unique.mag"}, {"unique.gyro"},
    {"unique.airpress"}, {"unique.touch"},
    {"unique.sound"},
    {"device.dw", KeyField::kScreen, "device.dh"},
    {"unique.mem"},
};
inline constexpr KeyFieldRow kBuildKeyFields[] = {
    {"unique.br_list.release"}, {"device.baseinn"}, {"unique.ken"},
};
// clang-format on

struct DeviceKey {
  // Lower-case hex, or empty when the document holds none of the stable
  // fields (a key of nothing would join unrelated documents).
  std::string stable;
  std::string build;
};

// The canonical text that a key digests: for each field in order its path,
// then "-" when absent, "!" when not a string, or "=" and the trimmed text's
// length, ":" and the text; each field ends with a line break.
std::string keyFieldText(const JsonDocument& doc, const JsonValue* base, const KeyFieldRow* rows,
                         std::size_t count, std::size_t* present);

DeviceKey deviceKey(const JsonDocument& doc, const JsonValue* base);

}  // namespace quillmar
