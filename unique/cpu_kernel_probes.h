// CPU, kernel, boot and shell probes over the paths and commands of their
// "unique" rows: each returns its entry's text, empty when there is none.
#pragma once

#include <string>

#include "unique/row_commands.h"
#include "unique/unique_rows.h"

namespace quillmar {

// "mo": "2" when `listProgramPath` does not exist, else listAppDataDirectory
// for the current process's name.
std::string probeAppDataListing(const char* listProgramPath, const RowCommand& listing,
                                RowOutputs& outputs);

// "1" when the listing command, its last word ending in `processName`,
// prints anything, else "0". The name is never passed to a shell.
std::string listAppDataDirectory(const RowCommand& listing, const std::string& processName,
                                 RowOutputs& outputs);

// "boot", "core": the file's text, or when that is empty, the command's output.
std::string readFileOrCommand(const char* path, const RowCommand& fallback, RowOutputs& outputs);

// "clock": the minimum text, "-", the maximum text.
std::string readCpuFrequencyRange(const char* minimumPath, const char* maximumPath);

// "ken": the file's text, or when that is empty, the outputs of "uname -r"
// and "uname -v" joined by joinKernelRelease.
std::string readKernelVersion(const char* path, const RowCommand& release,
                              const RowCommand& version, RowOutputs& outputs);

// The kernel text from "uname -r" and "uname -v": empty without a release,
// the release alone without a version, else both joined by one space.
std::string joinKernelRelease(const std::string& release, const std::string& version);

}  // namespace quillmar
