#include "unique/hardware_files.h"

#include "unique/readers.h"

namespace quillmar {

std::string readFirstCardId(std::initializer_list<std::string> cardDirectories) {
  for (const std::string& directory : cardDirectories) {
    // The directory alone decides: its files are used even when both are empty.
    if (pathExists(directory)) {
      // Two statements: the operands of one + are read in no fixed order.
      std::string name = readFileText(directory + "name");
      std::string manufacturerId = readFileText(directory + "manfid");
      return name + manufacturerId;
    }
  }
  return {};
}

std::string readFirstFileText(const char* firstPath, const char* secondPath) {
  std::string text = readFileText(firstPath);
  if (text.empty()) text = readFileText(secondPath);
  return text;
}

}  // namespace quillmar
