#include "profile/collect_profile.h"

#include <vector>

#include "host/companion.h"
#include "host/jni_bridge.h"
#include "host/json_put.h"
#include "profile/device_rows.h"
#include "profile/framework_readers.h"
#include "profile/java_calls.h"
#include "profile/map_merge.h"
#include "profile/placeholder.h"
#include "unique/unique_block.h"

namespace quillmar {
namespace {

jint batteryPercent(JNIEnv* env, jobject context) {
  LocalRef<jstring> levelName = newAsciiString(env, "level");
  jint level = levelName ? readBatteryExtra(env, levelName.get(), context) : -1;
  levelName.reset();
  LocalRef<jstring> scaleName = newAsciiString(env, "scale");
  jint scale = scaleName ? readBatteryExtra(env, scaleName.get(), context) : -1;
  // A scale of 0 would divide by zero: it counts as missing.
  if (level == -1 || scale == -1 || scale == 0) return -1;
  return static_cast<jint>(static_cast<long long>(level) * 100 / scale);
}

LocalRef<jobject> callCompanionRow(JNIEnv* env, const DeviceRow& row, jobject context) {
  std::vector<LocalRef<jstring>> texts;
  jvalue args[1 + kMaxCompanionTexts] = {};
  int count = 0;
  if (row.withContext) args[count++].l = context;
  for (const char* text : row.texts) {
    if (text == nullptr) break;
    texts.push_back(newAsciiString(env, text));
    if (!texts.back()) return {};
    args[count++].l = texts.back().get();
  }
  return callCompanion(env, row.companionClass, row.method, row.signature, args);
}

LocalRef<jobject> jsonString(JNIEnv* env, jclass jsonClass, jobject object, const char* key) {
  if (object == nullptr) return {};
  jmethodID getString =
      methodId(env, jsonClass, "getString", "(Ljava/lang/String;)Ljava/lang/String;");
  LocalRef<jstring> name = newAsciiString(env, key);
  if (!name) return {};
  return callObjectMethod(env, object, getString, name.get());
}

// The object of a.a serves two rows; it is fetched once, at the first, and
// dropped after the second. A null result counts as fetched.
struct RowState {
  LocalRef<jobject> identity;
  bool identityFetched = false;
};

template <typename Reader>
LocalRef<jobject> withName(JNIEnv* env, const char* name, Reader read) {
  LocalRef<jstring> javaName = newAsciiString(env, name);
  if (!javaName) return {};
  return read(javaName.get());
}

LocalRef<jobject> deviceValue(JNIEnv* env, const DeviceRow& row, jobject context, jclass jsonClass,
                              RowState& state) {
  switch (row.source) {
    case DeviceSource::kAppLabel:
      return readAppLabel(env, context);
    case DeviceSource::kPackageName:
      return readPackageName(env, context);
    case DeviceSource::kSystemProperty:
      return withName(env, row.name, [&](jstring name) { return readSystemProperty(env, name); });
    case DeviceSource::kVersionCode:
      return intToText(env, readVersionCode(env, context));
    case DeviceSource::kVersionName:
      return readVersionName(env, context);
    case DeviceSource::kBatteryPercent:
      return intToText(env, batteryPercent(env, context));
    case DeviceSource::kBatteryExtra:
      return withName(env, row.name, [&](jstring name) {
        return intToText(env, readBatteryExtra(env, name, context));
      });
    case DeviceSource::kConstant:
      return newAsciiString(env, row.name);
    case DeviceSource::kLocaleText:
      return withName(env, row.name, [&](jstring name) { return readLocaleText(env, name); });
    case DeviceSource::kDisplayMetric:
      return withName(env, row.name, [&](jstring name) {
        return intToText(env, readDisplayMetric(env, name, context));
      });
    case DeviceSource::kIdentityEntry: {
      if (!state.identityFetched) {
        state.identityFetched = true;
        jvalue args[1];
        args[0].l = context;
        state.identity =
            callCompanion(env, kIdentityCompanion.companionClass, kIdentityCompanion.method,
                          kIdentityCompanion.signature, args);
      }
      return jsonString(env, jsonClass, state.identity.get(), row.name);
    }
    case DeviceSource::kCompanion:
      return callCompanionRow(env, row, context);
  }
  return {};
}

// False when a row cannot be put: the document would lack it. Between rows
// the commands of "unique" that are already running move on.
bool fillDevice(JNIEnv* env, jobject device, jclass jsonClass, jobject context,
                RowOutputs& uniqueCommands) {
  RowState state;
  for (const DeviceRow& row : kDeviceRows) {
    LocalRef<jobject> value = deviceValue(env, row, context, jsonClass, state);
    if (!putWithFallback(env, device, jsonClass, row.key, value.get())) return false;
    if (row.source != DeviceSource::kIdentityEntry) state = RowState{};
    uniqueCommands.advance();
  }
  return true;
}

LocalRef<jobject> configMap(JNIEnv* env, jobject config, jclass configClass,
                            const ConfigMethod& method) {
  return callObjectMethod(env, config, methodId(env, configClass, method.name, method.signature));
}

void mergeConfigMap(JNIEnv* env, jobject config, jclass configClass, const ConfigMethod& method,
                    jobject target, jclass targetClass) {
  LocalRef<jobject> map = configMap(env, config, configClass, method);
  mergeMap(env, map.get(), target, targetClass);
}

LocalRef<jstring> jsonText(JNIEnv* env, jobject object, jclass objectClassRef) {
  return callObjectMethod<jstring>(
      env, object, methodId(env, objectClassRef, "toString", "()Ljava/lang/String;"));
}

bool putAppList(JNIEnv* env, jobject outer, jclass outerClass, jobject context) {
  jvalue args[1];
  args[0].l = context;
  LocalRef<jobject> apps =
      callCompanion(env, kAppListCompanion.companionClass, kAppListCompanion.method,
                    kAppListCompanion.signature, args);
  return putWithFallback(env, outer, outerClass, "appList", apps.get());
}

}  // namespace

bool putWithFallback(JNIEnv* env, jobject target, jclass targetClass, const char* key,
                     jobject value) {
  LocalRef<jstring> placeholder;
  if (value == nullptr) {
    placeholder = newAsciiString(env, kUnknownPlaceholder);
    value = placeholder.get();
  }
  if (value == nullptr) return false;
  return putJsonEntry(env, target, targetClass, key, value);
}

LocalRef<jstring> collectProfile(JNIEnv* env, jobject config, jobject base, jobject outer,
                                 jobject context) {
  if (config == nullptr || context == nullptr || base == nullptr) {
    clearPendingException(env);
    return {};
  }
  LocalRef<jclass> baseClass = objectClass(env, base);
  LocalRef<jclass> configClass = objectClass(env, config);
  LocalRef<jclass> jsonClass = findClass(env, "org/json/JSONObject");
  jmethodID constructor = methodId(env, jsonClass.get(), "<init>", "()V");
  if (!baseClass || !configClass || constructor == nullptr) return {};
  LocalRef<jobject> device = newObject(env, jsonClass.get(), constructor);
  if (!device) return {};

  bool wantsAppList = callBooleanMethod(
      env, config,
      methodId(env, configClass.get(), kGlobalHelperMethod.name, kGlobalHelperMethod.signature));

  // The commands of "unique" run while "device" is filled; the block writes
  // their outputs in its own order once they have ended.
  RowOutputs uniqueCommands;
  uniqueCommands.start();

  // Entries of the maps may be refused and skipped; a refused put of the
  // document's own entries fails the call, so a result always holds them all.
  if (!fillDevice(env, device.get(), jsonClass.get(), context, uniqueCommands)) return {};
  mergeConfigMap(env, config, configClass.get(), kMobMapMethod, device.get(), jsonClass.get());
  if (!putWithFallback(env, base, baseClass.get(), "device", device.get())) return {};
  device.reset();

  UniqueInfo unique = collectUniqueInfo(env, context, uniqueCommands);
  if (!unique.complete) return {};
  if (!putWithFallback(env, base, baseClass.get(), "unique", unique.object.get())) return {};
  unique.object.reset();
  mergeConfigMap(env, config, configClass.get(), kMobDeviceMapMethod, base, baseClass.get());
  LocalRef<jstring> text = jsonText(env, base, baseClass.get());
  if (outer == nullptr) return text;

  text.reset();
  LocalRef<jclass> outerClass = objectClass(env, outer);
  if (!outerClass) return {};
  if (!putWithFallback(env, outer, outerClass.get(), "data", base)) return {};
  mergeConfigMap(env, config, configClass.get(), kMobDataMapMethod, outer, outerClass.get());
  if (wantsAppList && !putAppList(env, outer, outerClass.get(), context)) return {};
  return jsonText(env, outer, outerClass.get());
}

}  // namespace quillmar
