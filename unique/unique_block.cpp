#include "unique/unique_block.h"

#include <memory>
#include <string>

#include "unique/build_properties.h"
#include "unique/cpu_kernel_probes.h"
#include "unique/hardware_files.h"
#include "unique/json_writers.h"
#include "unique/process_entries.h"
#include "unique/storage_times.h"

namespace quillmar {
namespace {

// Each row's producer runs immediately before its own write, in table order.
struct UniqueRow {
  const char* key;
  std::unique_ptr<JsonObjectRef> (*nested)(JNIEnv* env);
  std::string (*text)();
  LocalRef<jobject> (*object)(JNIEnv* env, jobject context);
};

template <typename Producer>
constexpr UniqueRow nestedRow(const char* key, Producer produce) {
  return {key, produce, nullptr, nullptr};
}
template <typename Producer>
constexpr UniqueRow textRow(const char* key, Producer produce) {
  return {key, nullptr, produce, nullptr};
}
template <typename Producer>
constexpr UniqueRow objectRow(const char* key, Producer produce) {
  return {key, nullptr, nullptr, produce};
}

const UniqueRow kUniqueRows[] = {
    nestedRow("br_list", readBuildProperties),
    nestedRow("t", readStorageDirectoryTimes),
    textRow("mo", probeAppDataListing),
    textRow("boot", readBootId),
    textRow("su_v", readSuVersion),
    objectRow("path", readFilesDirPath),
    objectRow("br_info",
              [](JNIEnv* env, jobject) {
                return callCompanionStatic(env, "a", "()Lorg/json/JSONObject;");
              }),
    objectRow("p_info", [](JNIEnv* env, jobject) { return buildParentProcessInfo(env); }),
    objectRow("mo_pro",
              [](JNIEnv* env, jobject) {
                return callCompanionStatic(env, "b", "()Lorg/json/JSONArray;");
              }),
    textRow("core", readCpuPresent),
    textRow("clock", [] { return readCpuFrequencyRange(0); }),
    objectRow(
        "part",
        [](JNIEnv* env, jobject) { return callCompanionStatic(env, "c", "()Ljava/lang/String;"); }),
    objectRow(
        "c_mod",
        [](JNIEnv* env, jobject) { return callCompanionStatic(env, "d", "()Ljava/lang/String;"); }),
    textRow("s", readBoardPlatform),
    textRow("ken", readKernelVersion),
    textRow("sound", [] { return readHardwareFile(kSoundCardIdPath); }),
    objectRow("mem", [](JNIEnv* env,
                        jobject) { return callCompanionStatic(env, "e", "()Ljava/lang/String;"); }),
    textRow("flash", readFlashId),
    textRow("lcd", [] { return readHardwareFile(kPanelInfoPath); }),
    textRow("als", [] { return readHardwareFile(kAmbientLightPath); }),
    textRow("acc", [] { return readHardwareFile(kAccelerometerPath); }),
    textRow("ps", [] { return readHardwareFile(kProximityPath); }),
    textRow("mag", [] { return readHardwareFile(kMagnetometerPath); }),
    textRow("gyro", [] { return readHardwareFile(kGyroscopePath); }),
    textRow("airpress", [] { return readHardwareFile(kAirPressurePath); }),
    textRow("touch", readTouchChipInfo),
};

static_assert(sizeof kUniqueRows / sizeof kUniqueRows[0] == 26, "unique has 26 entries");

void writeRow(JNIEnv* env, const UniqueRow& row, jobject context, const JsonObjectRef& unique) {
  if (row.nested != nullptr) {
    std::unique_ptr<JsonObjectRef> nested = row.nested(env);
    if (nested) putObject(env, row.key, nested->objectRef.get(), unique);
  } else if (row.text != nullptr) {
    putString(env, row.key, row.text(), unique);
  } else {
    LocalRef<jobject> value = row.object(env, context);
    putObject(env, row.key, value.get(), unique);
  }
}

}  // namespace

jobject collectUniqueInfo(JNIEnv* env, jobject context) {
  std::unique_ptr<JsonObjectRef> unique = newJsonObjectRef(env);
  if (!unique) return nullptr;
  for (const UniqueRow& row : kUniqueRows) writeRow(env, row, context, *unique);
  return unique->objectRef.release();
}

}  // namespace quillmar
