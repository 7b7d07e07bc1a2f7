#include "unique/cpu_kernel_probes.h"

#include "unique/readers.h"
#include "unique/row_commands.h"

namespace quillmar {

std::string listAppDataDirectory(const RowCommand& listing, const std::string& processName,
                                 RowOutputs& outputs) {
  // Run without a shell, so no character of the name is interpreted, and
  // never cut short, so a long name cannot turn into another directory.
  std::string output = runRowCommand(listing, outputs, processName);
  return output.empty() ? "0" : "1";
}

std::string probeAppDataListing(const char* listProgramPath, const RowCommand& listing,
                                RowOutputs& outputs) {
  if (!pathExists(listProgramPath)) return "2";
  return listAppDataDirectory(listing, readProcessCmdline(currentPidText()), outputs);
}

std::string readFileOrCommand(const char* path, const RowCommand& fallback, RowOutputs& outputs) {
  std::string text = readFileText(path);
  if (text.empty()) text = runRowCommand(fallback, outputs);
  return text;
}

std::string readCpuFrequencyRange(const char* minimumPath, const char* maximumPath) {
  // Two statements: the operands of one + are read in no fixed order.
  std::string minimum = readFileText(minimumPath);
  std::string maximum = readFileText(maximumPath);
  return minimum + "-" + maximum;
}

std::string joinKernelRelease(const std::string& release, const std::string& version) {
  if (release.empty() || version.empty()) return release;
  return release + " " + version;
}

std::string readKernelVersion(const char* path, const RowCommand& release,
                              const RowCommand& version, RowOutputs& outputs) {
  std::string text = readFileText(path);
  if (!text.empty()) return text;
  std::string releaseText = runRowCommand(release, outputs);
  std::string versionText = runRowCommand(version, outputs);
  return joinKernelRelease(releaseText, versionText);
}

}  // namespace quillmar
