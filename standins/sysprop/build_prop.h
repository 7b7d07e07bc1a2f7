// Reads system properties from a build.prop file: lines "name=value", "#" comments.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::host {

inline constexpr char kBuildPropPath[] = "/system/build.prop";

// The value of `name`, or nothing when it is unset. The first definition
// wins, as for read-only properties.
std::optional<std::string> findBuildProperty(const char* path, const char* name);

// The value of `name`, or an empty string when it is unset.
std::string readBuildProperty(const char* path, const char* name);

// Every property in file order, first definitions only.
std::vector<std::pair<std::string, std::string>> readAllBuildProperties(const char* path);

}  // namespace quillmar::host
