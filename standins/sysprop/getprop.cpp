// Host stand-in for Android's getprop: "getprop NAME" prints the value and a
// newline (an empty line when unset); "getprop" alone lists every property.
#include <cstdio>

#include "standins/sysprop/build_prop.h"

int main(int argc, char** argv) {
  using quillmar::host::kBuildPropPath;
  if (argc > 2) {
    std::fprintf(stderr, "usage: getprop [NAME]\n");
    return 2;
  }
  if (argc == 2) {
    std::printf("%s\n", quillmar::host::readBuildProperty(kBuildPropPath, argv[1]).c_str());
    return 0;
  }
  for (const auto& [name, value] : quillmar::host::readAllBuildProperties(kBuildPropPath)) {
    std::printf("[%s]: [%s]\n", name.c_str(), value.c_str());
  }
  return 0;
}
