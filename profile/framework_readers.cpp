#include "profile/framework_readers.h"

#include <cstdio>

#include "host/conversions.h"
#include "host/jni_bridge.h"
#include "host/platform.h"

namespace quillmar {
namespace {

constexpr jint kMissing = -1;
constexpr char kBatteryChanged[] = "android.intent.action.BATTERY_CHANGED";

// Modified UTF-8 characters of a Java string, released on scope exit.
class StringChars {
 public:
  StringChars(JNIEnv* env, jstring text)
      : env_(env), text_(text), chars_(text ? env->GetStringUTFChars(text, nullptr) : nullptr) {
    if (text_ != nullptr && exceptionRaised(env_)) chars_ = nullptr;
  }
  ~StringChars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
  }
  StringChars(const StringChars&) = delete;
  StringChars& operator=(const StringChars&) = delete;

  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_;
};

template <typename T = jobject>
LocalRef<T> callNoArgs(JNIEnv* env, jobject target, const char* name, const char* signature) {
  LocalRef<jclass> cls = objectClass(env, target);
  return callObjectMethod<T>(env, target, methodId(env, cls.get(), name, signature));
}

LocalRef<jobject> packageManager(JNIEnv* env, jobject context) {
  return callNoArgs(env, context, "getPackageManager", "()Landroid/content/pm/PackageManager;");
}

LocalRef<jobject> packageInfo(JNIEnv* env, jobject context) {
  LocalRef<jobject> manager = packageManager(env, context);
  if (!manager) return {};
  LocalRef<jclass> managerClass = objectClass(env, manager.get());
  jmethodID getPackageInfo = methodId(env, managerClass.get(), "getPackageInfo",
                                      "(Ljava/lang/String;I)Landroid/content/pm/PackageInfo;");
  if (getPackageInfo == nullptr) return {};
  LocalRef<jstring> name = readPackageName(env, context);
  return callObjectMethod(env, manager.get(), getPackageInfo, name.get(), jint{0});
}

jint readIntField(JNIEnv* env, jobject object, const char* name) {
  LocalRef<jclass> cls = objectClass(env, object);
  jfieldID field = fieldId(env, cls.get(), name, "I");
  if (field == nullptr) return kMissing;
  return env->GetIntField(object, field);
}

LocalRef<jobject> batteryIntent(JNIEnv* env, jobject context) {
  LocalRef<jclass> contextClass = objectClass(env, context);
  jmethodID registerReceiver = methodId(env, contextClass.get(), "registerReceiver",
                                        "(Landroid/content/BroadcastReceiver;Landroid/content/"
                                        "IntentFilter;)Landroid/content/Intent;");
  if (registerReceiver == nullptr) return {};
  LocalRef<jclass> filterClass = findClass(env, "android/content/IntentFilter");
  jmethodID constructor = methodId(env, filterClass.get(), "<init>", "(Ljava/lang/String;)V");
  LocalRef<jstring> action = newAsciiString(env, kBatteryChanged);
  if (!action) return {};
  LocalRef<jobject> filter = newObject(env, filterClass.get(), constructor, action.get());
  if (!filter) return {};
  // A null receiver registers nothing and returns the sticky battery intent.
  return callObjectMethod(env, context, registerReceiver, static_cast<jobject>(nullptr),
                          filter.get());
}

}  // namespace

LocalRef<jstring> readPackageName(JNIEnv* env, jobject context) {
  return callNoArgs<jstring>(env, context, "getPackageName", "()Ljava/lang/String;");
}

LocalRef<jstring> readSystemProperty(JNIEnv* env, jstring name) {
  StringChars chars(env, name);
  if (chars.get() == nullptr) return {};
  char value[PROP_VALUE_MAX] = {};
  __system_property_get(chars.get(), value);
  return newJavaString(env, value);
}

LocalRef<jobject> readAppLabel(JNIEnv* env, jobject context) {
  LocalRef<jobject> manager = packageManager(env, context);
  if (!manager) return {};
  LocalRef<jclass> managerClass = objectClass(env, manager.get());
  LocalRef<jobject> appInfo =
      callNoArgs(env, context, "getApplicationInfo", "()Landroid/content/pm/ApplicationInfo;");
  if (!appInfo) return {};
  jmethodID getLabel = methodId(env, managerClass.get(), "getApplicationLabel",
                                "(Landroid/content/pm/ApplicationInfo;)Ljava/lang/CharSequence;");
  return callObjectMethod(env, manager.get(), getLabel, appInfo.get());
}

jint readVersionCode(JNIEnv* env, jobject context) {
  LocalRef<jobject> info = packageInfo(env, context);
  if (!info) return kMissing;
  return readIntField(env, info.get(), "versionCode");
}

LocalRef<jstring> readVersionName(JNIEnv* env, jobject context) {
  LocalRef<jobject> info = packageInfo(env, context);
  if (!info) return {};
  LocalRef<jclass> infoClass = objectClass(env, info.get());
  jfieldID field = fieldId(env, infoClass.get(), "versionName", "Ljava/lang/String;");
  if (field == nullptr) return {};
  return LocalRef<jstring>(env, static_cast<jstring>(env->GetObjectField(info.get(), field)));
}

jint readBatteryExtra(JNIEnv* env, jstring extraName, jobject context) {
  if (extraName == nullptr) return kMissing;
  LocalRef<jobject> intent = batteryIntent(env, context);
  if (!intent) return kMissing;
  LocalRef<jclass> intentClass = objectClass(env, intent.get());
  jmethodID getIntExtra = methodId(env, intentClass.get(), "getIntExtra", "(Ljava/lang/String;I)I");
  return callIntMethod(env, kMissing, intent.get(), getIntExtra, extraName, kMissing);
}

LocalRef<jstring> readLocaleText(JNIEnv* env, jstring methodName) {
  if (methodName == nullptr) return {};
  LocalRef<jclass> localeClass = findClass(env, "java/util/Locale");
  jmethodID getDefault =
      staticMethodId(env, localeClass.get(), "getDefault", "()Ljava/util/Locale;");
  LocalRef<jobject> locale = callStaticObjectMethod(env, localeClass.get(), getDefault);
  if (!locale) return {};
  LocalRef<jclass> ownClass = objectClass(env, locale.get());
  StringChars name(env, methodName);
  if (name.get() == nullptr) return {};
  jmethodID method = methodId(env, ownClass.get(), name.get(), "()Ljava/lang/String;");
  return callObjectMethod<jstring>(env, locale.get(), method);
}

jint readDisplayMetric(JNIEnv* env, jstring fieldName, jobject context) {
  LocalRef<jobject> resources =
      callNoArgs(env, context, "getResources", "()Landroid/content/res/Resources;");
  if (!resources) return kMissing;
  LocalRef<jobject> metrics =
      callNoArgs(env, resources.get(), "getDisplayMetrics", "()Landroid/util/DisplayMetrics;");
  if (!metrics) return kMissing;
  StringChars name(env, fieldName);
  if (name.get() == nullptr) return kMissing;
  return readIntField(env, metrics.get(), name.get());
}

LocalRef<jstring> intToText(JNIEnv* env, jint value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  return newAsciiString(env, text);
}

}  // namespace quillmar
