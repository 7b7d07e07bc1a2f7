// A process's start time, from /proc/<pid>/stat: with its id it tells the
// process from a later one that has the same id.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

#include "unique/child_code.h"

namespace quillmar {

// Reads /proc/<pid>/stat into `text`, at most `size` bytes, with system calls
// only, for the anchor; the length read, 0 when there is none.
QUILLMAR_ANCHOR_CODE long readStatText(pid_t pid, char* text, size_t size);

// The start time, field 22 of a /proc/<pid>/stat text; empty when there is none.
std::string startTimeField(const std::string& stat);

// True when the process `pid` that started at `startTime` has ended: its
// file is gone, or shows a zombie or another process. False while it runs,
// and when the file could not be looked at (no descriptor free, say).
bool processEnded(pid_t pid, const std::string& startTime);

}  // namespace quillmar
