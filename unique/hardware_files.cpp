#include "unique/hardware_files.h"

#include "unique/readers.h"

namespace quillmar {
namespace {

constexpr char kFirstCardDirectory[] = "/sys/class/mmc_host/mmc0/mmc0:0001/";
constexpr char kSecondCardDirectory[] = "/sys/class/mmc_host/emmc/emmc:0001/";
constexpr char kTouchChipInfoPath[] = "/sys/touchscreen/touch_chip_info";
constexpr char kSensorTouchChipInfoPath[] = "/sys/devices/platform/huawei_sensor/touch_chip_info";

}  // namespace

std::string readHardwareFile(const char* path) { return readFileText(path); }

std::string readFirstCardId(std::initializer_list<std::string> cardDirectories) {
  for (const std::string& directory : cardDirectories) {
    // The directory alone decides: its files are used even when both are empty.
    if (pathExists(directory)) {
      return readFileText(directory + "name") + readFileText(directory + "manfid");
    }
  }
  return {};
}

std::string readFlashId() { return readFirstCardId({kFirstCardDirectory, kSecondCardDirectory}); }

std::string readTouchChipInfo() {
  std::string text = readFileText(kTouchChipInfoPath);
  if (text.empty()) text = readFileText(kSensorTouchChipInfoPath);
  return text;
}

}  // namespace quillmar
