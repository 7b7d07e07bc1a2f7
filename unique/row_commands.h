// Runs the commands of the "unique" and "br_list" rows.
#pragma once

#include <string>
#include <vector>

#include "unique/unique_rows.h"

namespace quillmar {

// The program and its arguments; `processName` ends the last word when the
// command asks for it.
std::vector<std::string> commandArgs(const RowCommand& command,
                                     const std::string& processName = {});

std::string runRowCommand(const RowCommand& command, const std::string& processName = {});

// Runs the commands in turn and returns the first output that is not empty
// (the last one's, empty or not); the later commands are not run.
std::string firstOutput(const RowCommands& commands);

}  // namespace quillmar
