// One command, or several side by side, run through a batch of their own:
// what the tests, the fuzz targets and the commands benchmark call.
#pragma once

#include <string>
#include <vector>

#include "unique/command_batch.h"

namespace quillmar::testing {

// The output, or "" where the batch gives none (see CommandBatch::output).
std::string runCommand(const CommandArgs& command);
// All commands side by side in one batch; the outputs in the same order.
std::vector<std::string> runCommands(const std::vector<CommandArgs>& commands);

}  // namespace quillmar::testing
