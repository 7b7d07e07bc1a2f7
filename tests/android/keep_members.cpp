// Prints the Java members the library looks up by name, from its own tables,
// one a line as keep_rules.py prints what a rules file keeps:
//   CLASS NAME DESCRIPTOR [static] [native]
#include <cstdio>
#include <string>

#include "entry/native_method.h"
#include "host/companion.h"
#include "profile/device_rows.h"
#include "profile/java_calls.h"
#include "unique/unique_rows.h"

namespace {

std::string javaName(const std::string& binaryName) {
  std::string name = binaryName;
  for (char& c : name) {
    if (c == '/') c = '.';
  }
  return name;
}

void printMember(const std::string& binaryClass, const char* name, const char* signature,
                 const char* flag) {
  std::printf("%s %s %s%s%s\n", javaName(binaryClass).c_str(), name, signature,
              *flag != '\0' ? " " : "", flag);
}

void printCompanion(const char* companionClass, const char* method, const char* signature) {
  printMember(std::string(quillmar::kCompanionPackage) + companionClass, method, signature,
              "static");
}

// The configuration's type is the native method's first parameter.
std::string configInterface() {
  std::string signature = quillmar::kNativeMethodSignature;
  return signature.substr(2, signature.find(';') - 2);
}

}  // namespace

int main() {
  using namespace quillmar;
  printMember(kHelperClass, kNativeMethodName, kNativeMethodSignature, "native");
  for (const ConfigMethod& method :
       {kGlobalHelperMethod, kMobMapMethod, kMobDeviceMapMethod, kMobDataMapMethod}) {
    printMember(configInterface(), method.name, method.signature, "");
  }
  for (const CompanionMethod& method : {kIdentityCompanion, kAppListCompanion}) {
    printCompanion(method.companionClass, method.method, method.signature);
  }
  for (const DeviceRow& row : kDeviceRows) {
    if (row.source == DeviceSource::kCompanion) {
      printCompanion(row.companionClass, row.method, row.signature);
    }
  }
  for (const UniqueRow& row : kUniqueRows) {
    if (row.source == UniqueSource::kCompanion) {
      printCompanion(row.companionClass, row.method, row.signature);
    }
  }
  return 0;
}
