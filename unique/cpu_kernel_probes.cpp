#include "unique/cpu_kernel_probes.h"

#include <cstdio>

#include "unique/readers.h"

namespace quillmar {
namespace {

constexpr char kListProgramPath[] = "/system/bin/ls";
constexpr char kAppDataDirectory[] = "/data/data/";
constexpr char kBootIdPath[] = "/proc/sys/kernel/random/boot_id";
constexpr char kCpuPresentPath[] = "/sys/devices/system/cpu/present";
constexpr char kKernelVersionPath[] = "/proc/version";

// The file's text, or when that is empty, what "cat" prints for it.
std::string readFileOrCat(const char* path) {
  std::string text = readFileText(path);
  if (text.empty()) text = runCommand({"cat", path});
  return text;
}

std::string readCpuFrequency(int cpu, bool maximum) {
  char path[64];
  if (maximum) {
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/cpufreq/cpuinfo_max_freq", cpu);
  } else {
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/cpufreq/cpuinfo_min_freq", cpu);
  }
  return readFileText(path);
}

}  // namespace

std::string listAppDataDirectory(const std::string& processName) {
  // Run without a shell, so no character of the name is interpreted, and
  // never cut short, so a long name cannot turn into another directory.
  std::string output = runCommand({"ls", kAppDataDirectory + processName});
  return output.empty() ? "0" : "1";
}

std::string probeAppDataListing() {
  if (!pathExists(kListProgramPath)) return "2";
  return listAppDataDirectory(readProcessCmdline(currentPidText()));
}

std::string readBootId() { return readFileOrCat(kBootIdPath); }

std::string readSuVersion() { return runCommand({"su", "-v"}); }

std::string readCpuPresent() { return readFileOrCat(kCpuPresentPath); }

std::string readCpuFrequencyRange(int cpu) {
  return readCpuFrequency(cpu, false) + "-" + readCpuFrequency(cpu, true);
}

std::string readBoardPlatform() {
  return firstCommandOutput({{"getprop", "ro.board.platform"},
                             {"getprop", "ro.hardware"},
                             {"getprop", "ro.boot.hardware"}});
}

std::string joinKernelRelease(const std::string& release, const std::string& version) {
  if (release.empty() || version.empty()) return release;
  return release + " " + version;
}

std::string readKernelVersion() {
  std::string text = readFileText(kKernelVersionPath);
  if (!text.empty()) return text;
  std::string release = runCommand({"uname", "-r"});
  std::string version = runCommand({"uname", "-v"});
  return joinKernelRelease(release, version);
}

}  // namespace quillmar
