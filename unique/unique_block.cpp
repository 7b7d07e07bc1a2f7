#include "unique/unique_block.h"

#include <memory>
#include <string>
#include <utility>

#include "unique/build_properties.h"
#include "unique/cpu_kernel_probes.h"
#include "unique/hardware_files.h"
#include "unique/json_writers.h"
#include "unique/process_entries.h"
#include "unique/readers.h"
#include "unique/row_commands.h"
#include "unique/storage_times.h"
#include "unique/unique_rows.h"

namespace quillmar {
namespace {

// A nested object that lacks an entry fails the block as a failed put would.
void putNested(JNIEnv* env, const char* key, const std::unique_ptr<JsonObjectRef>& nested,
               JsonObjectRef& unique) {
  if (!nested) return;
  if (nested->failed) {
    unique.failed = true;
    return;
  }
  putObject(env, key, nested->objectRef.get(), unique);
}

// Each row's producer runs immediately before its own write, in table order;
// a Java value is deleted right after its put.
void writeRow(JNIEnv* env, const UniqueRow& row, jobject context, RowOutputs& outputs,
              JsonObjectRef& unique) {
  const char* key = row.key;
  switch (row.source) {
    case UniqueSource::kBuildProperties:
      return putNested(env, key, readBuildProperties(env, outputs), unique);
    case UniqueSource::kStorageTimes:
      return putNested(env, key, readStorageDirectoryTimes(env), unique);
    case UniqueSource::kAppDataListing:
      return putString(env, key, probeAppDataListing(row.paths[0], row.commands[0], outputs),
                       unique);
    case UniqueSource::kFile:
      return putString(env, key, readFileText(row.paths[0]), unique);
    case UniqueSource::kFileOrCommand:
      return putString(env, key, readFileOrCommand(row.paths[0], row.commands[0], outputs), unique);
    case UniqueSource::kCommands:
      return putString(env, key, firstOutput(row.commands, outputs), unique);
    case UniqueSource::kFilesDirPath:
      return putObject(env, key, readFilesDirPath(env, context).get(), unique);
    case UniqueSource::kCompanion:
      return putObject(
          env, key, callCompanionStatic(env, row.companionClass, row.method, row.signature).get(),
          unique);
    case UniqueSource::kParentProcess:
      return putNested(env, key, buildParentProcessInfo(env, row.commands[0], outputs), unique);
    case UniqueSource::kFrequencyRange:
      return putString(env, key, readCpuFrequencyRange(row.paths[0], row.paths[1]), unique);
    case UniqueSource::kKernelVersion:
      return putString(env, key,
                       readKernelVersion(row.paths[0], row.commands[0], row.commands[1], outputs),
                       unique);
    case UniqueSource::kFirstCardId:
      return putString(env, key, readFirstCardId({row.paths[0], row.paths[1]}), unique);
    case UniqueSource::kFirstFileText:
      return putString(env, key, readFirstFileText(row.paths[0], row.paths[1]), unique);
  }
}

}  // namespace

UniqueInfo collectUniqueInfo(JNIEnv* env, jobject context, RowOutputs& outputs) {
  std::unique_ptr<JsonObjectRef> unique = newJsonObjectRef(env);
  if (!unique) return {};
  outputs.collect();
  if (!writeUniqueEntries(env, context, outputs, *unique)) return {{}, false};
  return {std::move(unique->objectRef), true};
}

bool writeUniqueEntries(JNIEnv* env, jobject context, RowOutputs& outputs, JsonObjectRef& unique) {
  for (const UniqueRow& row : kUniqueRows) {
    writeRow(env, row, context, outputs, unique);
    if (unique.failed) return false;
  }
  return true;
}

}  // namespace quillmar
