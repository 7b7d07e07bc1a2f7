#include "standins/sysprop/build_prop.h"

#include <cstdio>
#include <cstring>

namespace quillmar::host {
namespace {

void trimLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

// Calls visit(name, value) for each property line; stops when it returns false.
template <typename Visit>
void forEachProperty(const char* path, Visit visit) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return;
  std::string line;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, file) != nullptr) {
    line.append(chunk);
    if (line.back() != '\n' && !std::feof(file)) continue;
    trimLineEnd(line);
    size_t start = line.find_first_not_of(" \t");
    size_t equals = line.find('=');
    if (start != std::string::npos && line[start] != '#' && equals != std::string::npos &&
        equals > start) {
      std::string name = line.substr(start, equals - start);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
      if (!visit(name, line.substr(equals + 1))) break;
    }
    line.clear();
  }
  std::fclose(file);
}

}  // namespace

std::optional<std::string> findBuildProperty(const char* path, const char* name) {
  std::optional<std::string> value;
  forEachProperty(path, [&](const std::string& key, const std::string& text) {
    if (key != name) return true;
    value = text;
    return false;
  });
  return value;
}

std::string readBuildProperty(const char* path, const char* name) {
  return findBuildProperty(path, name).value_or(std::string());
}

std::vector<std::pair<std::string, std::string>> readAllBuildProperties(const char* path) {
  std::vector<std::pair<std::string, std::string>> all;
  forEachProperty(path, [&](const std::string& key, const std::string& text) {
    for (const auto& entry : all) {
      if (entry.first == key) return true;
    }
    all.emplace_back(key, text);
    return true;
  });
  return all;
}

}  // namespace quillmar::host
