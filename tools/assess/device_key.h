// Device keys: SHA-256 digests of the values that identify a device.
// `stable` reads what survives an app reinstall, an OS update and a reboot
// (hardware and build identity); `build` adds the OS build. Changing a list
// of fields, or how a field is read, is a new kDeviceKeyVersion.
#pragma once

#include <cstddef>
#include <string>

#include "tools/assess/json_reader.h"

namespace quillmar {

inline constexpr int kDeviceKeyVersion = 2;

// How a field's text enters the key: each form keeps what stays the same
// for one device and drops what a setting or an update moves.
enum class KeyField {
  kText,      // the text, trimmed
  kScreen,    // the display's shorter side: bars and navigation modes take from the longer one
  kClock,     // the CPU's lowest frequency: a cap or a governor lowers only the highest
  kMemory,    // MemTotal (kB) rounded up to whole GiB: the kernel's reserve drifts by updates
  kHardware,  // a component's identification without its firmware or version tokens
};

struct KeyFieldRow {
  const char* path;  // from the base object; kScreen: the width, `other` the height
  KeyField field = KeyField::kText;
  const char* other = nullptr;
  // The field's value differs between units of one model (a serial, a
  // calibration). No field of the document does today.
  bool tellsUnits = false;
};

// clang-format off
inline constexpr KeyFieldRow kStableKeyFields[] = {
    {"unique.br_list.man"}, {"unique.br_list.br"}, {"unique.br_list.model"},
    {"unique.s"}, {"unique.br_list.har"},
    {"unique.br_list.a"}, {"unique.br_list.a_list"},
    {"unique.core"}, {"unique.clock", KeyField::kClock}, {"unique.c_mod"},
    {"unique.flash"}, {"unique.lcd", KeyField::kHardware},
    {"unique.als", KeyField::kHardware}, {"unique.acc", KeyField::kHardware},
    {"unique.ps", KeyField::kHardware}, {"unique.mag", KeyField::kHardware},
    {"unique.gyro", KeyField::kHardware}, {"unique.airpress", KeyField::kHardware},
    {"unique.touch", KeyField::kHardware},
    {"unique.sound"},
    {"device.dw", KeyField::kScreen, "device.dh"},
    {"unique.mem", KeyField::kMemory},
};
inline constexpr KeyFieldRow kBuildKeyFields[] = {
    {"unique.br_list.release"}, {"device.baseinn"}, {"unique.ken"},
};
// clang-format on

// A document gets keys only when it names its model and holds at least this
// many of the stable fields: fewer (a "unique" object that could not be
// read leaves the screen alone) would join different models into one key.
inline constexpr const char* kKeyModelField = "unique.br_list.model";
inline constexpr std::size_t kMinimumKeyFields = 6;

struct KeyStrength {
  std::size_t fields = 0;      // stable fields of this key version
  std::size_t present = 0;     // of them, those the document holds
  std::size_t unitFields = 0;  // of those present, the ones that tell units of a model apart
};

struct DeviceKey {
  // Lower-case hex, or empty when the document holds too little (above).
  std::string stable;
  std::string build;
  KeyStrength strength;
};

// The canonical text that a key digests: for each field in order its path
// ("screen" for the screen), then "-" when absent, "!" when not a string, or
// "=" and the read text's length, ":" and the text; each field ends with a
// line break. `present` counts the fields with a text.
std::string keyFieldText(const JsonDocument& doc, const JsonValue* base, const KeyFieldRow* rows,
                         std::size_t count, std::size_t* present);

// The text a field of that form enters the key with; empty: nothing to tell.
std::string keyFieldValue(KeyField field, std::string_view text);

DeviceKey deviceKey(const JsonDocument& doc, const JsonValue* base);

}  // namespace quillmar
