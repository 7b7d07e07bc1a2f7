// Identification text of hardware components under /proc and /sys.
#pragma once

#include <initializer_list>
#include <string>

namespace quillmar {

inline constexpr char kSoundCardIdPath[] = "/proc/asound/card0/id";
inline constexpr char kPanelInfoPath[] = "/sys/class/graphics/fb0/panel_info";
inline constexpr char kAmbientLightPath[] = "/sys/devices/platform/huawei_sensor/als_info";
inline constexpr char kAccelerometerPath[] = "/sys/devices/platform/huawei_sensor/acc_info";
inline constexpr char kProximityPath[] = "/sys/devices/platform/huawei_sensor/ps_info";
inline constexpr char kMagnetometerPath[] = "/sys/devices/platform/huawei_sensor/mag_info";
inline constexpr char kGyroscopePath[] = "/sys/devices/platform/huawei_sensor/gyro_info";
inline constexpr char kAirPressurePath[] = "/sys/devices/platform/huawei_sensor/airpress_info";

// The file's text as the file reader returns it.
std::string readHardwareFile(const char* path);
std::string readFlashId();        // "flash"
std::string readTouchChipInfo();  // "touch"

// The "name" text followed directly by the "manfid" text of the first card
// directory (given with its trailing "/") that exists; empty when none does.
std::string readFirstCardId(std::initializer_list<std::string> cardDirectories);

}  // namespace quillmar
