#include "unique/build_properties.h"

#include <string>

#include "host/platform.h"
#include "unique/readers.h"

namespace quillmar {
namespace {

// Properties recorded twice: as the C library returns them under `key`, and
// as "getprop" prints them under `commandKey`.
struct PropertyTwin {
  const char* key;
  const char* commandKey;
  const char* property;
};

constexpr PropertyTwin kPropertyTwins[] = {
    {"man", "man_s", "ro.product.manufacturer"},
    {"br", "br_s", "ro.product.brand"},
    {"model", "model_s", "ro.product.model"},
    {"release", "release_s", "ro.build.version.release"},
    {"api", "api_s", "ro.build.version.sdk"},
    {"product", "product_s", "ro.product.name"},
};

struct CommandRow {
  const char* key;
  const char* program;
  const char* argument;
};

constexpr CommandRow kPlatformCommands[] = {
    {"a", "getprop", "ro.product.cpu.abi"},
    {"a_list", "getprop", "ro.product.cpu.abilist"},
    {"arch", "uname", "-m"},
};

constexpr CommandRow kHardwareCommand = {"har", "getprop", "ro.hardware"};

void putCommandOutput(JNIEnv* env, const CommandRow& row, const JsonObjectRef& target) {
  putString(env, row.key, runCommand({row.program, row.argument}), target);
}

}  // namespace

std::unique_ptr<JsonObjectRef> readBuildProperties(JNIEnv* env) {
  std::unique_ptr<JsonObjectRef> list = newJsonObjectRef(env);
  if (!list) return nullptr;

  for (const PropertyTwin& twin : kPropertyTwins) {
    char value[PROP_VALUE_MAX] = {};
    __system_property_get(twin.property, value);
    putText(env, twin.key, value, *list);
    putString(env, twin.commandKey, runCommand({"getprop", twin.property}), *list);
  }
  for (const CommandRow& row : kPlatformCommands) putCommandOutput(env, row, *list);
  // The first marketing name that is set.
  std::string modelName = firstCommandOutput({{"getprop", "ro.semc.product.name"},
                                              {"getprop", "ro.config.marketing_name"},
                                              {"getprop", "ro.product.nickname"},
                                              {"getprop", "persist.sys.exif.model"}});
  putText(env, "model_name", modelName.c_str(), *list);
  putCommandOutput(env, kHardwareCommand, *list);
  return list;
}

}  // namespace quillmar
