#include "unique/json_writers.h"

#include <cstring>
#include <new>

#include "host/conversions.h"
#include "host/jni_bridge.h"
#include "host/json_put.h"

namespace quillmar {
namespace {

// `value` is null only when making it failed.
void put(JNIEnv* env, const char* key, jobject value, JsonObjectRef& target) {
  if (target.failed) return;
  if (value == nullptr ||
      !putJsonEntry(env, target.objectRef.get(), target.classRef.get(), key, value)) {
    target.failed = true;
  }
}

}  // namespace

std::unique_ptr<JsonObjectRef> newJsonObjectRef(JNIEnv* env) {
  LocalRef<jclass> cls = findClass(env, "org/json/JSONObject");
  jmethodID constructor = methodId(env, cls.get(), "<init>", "()V");
  LocalRef<jobject> object = newObject(env, cls.get(), constructor);
  if (!object) return nullptr;
  std::unique_ptr<JsonObjectRef> record(new (std::nothrow) JsonObjectRef);
  if (!record) return nullptr;
  record->classRef = std::move(cls);
  record->objectRef = std::move(object);
  return record;
}

void putText(JNIEnv* env, const char* key, const char* value, JsonObjectRef& target) {
  if (value == nullptr || value[0] == '\0') return;
  LocalRef<jstring> text = newJavaString(env, value, std::strlen(value));
  put(env, key, text.get(), target);
}

void putString(JNIEnv* env, const char* key, const std::string& value, JsonObjectRef& target) {
  if (value.empty()) return;
  // The value ends at its first NUL, as a C string would.
  LocalRef<jstring> text = newJavaString(env, value.c_str(), std::strlen(value.c_str()));
  put(env, key, text.get(), target);
}

void putObject(JNIEnv* env, const char* key, jobject value, JsonObjectRef& target) {
  if (value == nullptr) return;
  put(env, key, value, target);
}

}  // namespace quillmar
