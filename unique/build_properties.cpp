#include "unique/build_properties.h"

#include <string>

#include "host/platform.h"
#include "unique/row_commands.h"
#include "unique/unique_rows.h"

namespace quillmar {
namespace {

void putPropertyValue(JNIEnv* env, const BuildPropertyRow& row, JsonObjectRef& target) {
  char value[PROP_VALUE_MAX] = {};
  readSystemProperty(row.property, value);
  putText(env, row.key, value, target);
}

}  // namespace

std::unique_ptr<JsonObjectRef> readBuildProperties(JNIEnv* env, RowOutputs& outputs) {
  std::unique_ptr<JsonObjectRef> list = newJsonObjectRef(env);
  if (!list) return nullptr;
  for (const BuildPropertyRow& row : kBuildPropertyRows) {
    switch (row.source) {
      case PropertySource::kProperty:
        putPropertyValue(env, row, *list);
        break;
      case PropertySource::kCommands:
        putString(env, row.key, firstOutput(row.commands, outputs), *list);
        break;
    }
    if (list->failed) break;
  }
  return list;
}

}  // namespace quillmar
