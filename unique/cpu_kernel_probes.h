// CPU, kernel, boot and shell probes: each returns its entry's text, empty
// when there is none.
#pragma once

#include <string>

namespace quillmar {

std::string probeAppDataListing();           // "mo"
std::string readBootId();                    // "boot"
std::string readSuVersion();                 // "su_v"
std::string readCpuPresent();                // "core"
std::string readCpuFrequencyRange(int cpu);  // "clock"
std::string readBoardPlatform();             // "s"
std::string readKernelVersion();             // "ken"

// "1" when "ls" prints anything for the data directory of `processName`,
// else "0". The name is passed to ls as part of one argument, never to a shell.
std::string listAppDataDirectory(const std::string& processName);

// The kernel text from "uname -r" and "uname -v": empty without a release,
// the release alone without a version, else both joined by one space.
std::string joinKernelRelease(const std::string& release, const std::string& version);

}  // namespace quillmar
