// CPU, kernel, boot and shell probes: each returns its entry's text, empty
// when there is none.
#pragma once

#include <string>

namespace quillmar {

std::string probeAppDataListing();  // "mo"
std::string readBootId();           // "boot"
std::string readSuVersion();        // "su_v"
std::string readCpuPresent();       // "core"
std::string readCpuFrequencyRange(int cpu);  // "clock"
std::string readBoardPlatform();    // "s"
std::string readKernelVersion();    // "ken"

}  // namespace quillmar
