// Files and command output read whole, with exactly one trailing newline
// dropped; every failure is an empty string.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace quillmar {

// A command that runs longer is killed with its whole process group.
inline constexpr int kCommandTimeLimitSeconds = 2;
// Output past this size makes the result empty, as for a timed-out command.
inline constexpr size_t kCommandOutputCap = size_t{1} << 20;

bool pathExists(const std::string& path);
std::string readFileText(const std::string& path);
std::string runCommand(const std::string& commandLine);
// Runs the command lines in turn and returns the first output that is not
// empty (the last one's, empty or not); the later lines are not run.
std::string firstCommandOutput(std::initializer_list<const char*> commandLines);
std::string readProcessCmdline(const std::string& pidText);
std::string currentPidText();
std::string parentPidText();

// Runs args[0], found on PATH, with exactly these arguments and no shell;
// the result follows the rules of runCommand.
std::string runCommandArgs(const std::vector<std::string>& args);

// True when runCommand starts the line's program directly instead of through
// the shell: words of letters, digits and ". _ - / : , = +" separated by single
// spaces, and a first word that the shell would not treat specially.
bool isPlainCommandLine(const std::string& commandLine);

}  // namespace quillmar
