// Puts into an org/json/JSONObject, looking "put" up on the object's class.
#pragma once

#include <jni.h>

#include "host/jni_bridge.h"

namespace quillmar {

inline jmethodID jsonPutMethod(JNIEnv* env, jclass jsonClass) {
  return methodId(env, jsonClass, "put",
                  "(Ljava/lang/String;Ljava/lang/Object;)Lorg/json/JSONObject;");
}

// Puts `value` under `key` (ASCII text); false when the key cannot be made
// or put throws (the exception is cleared).
inline bool putJsonEntry(JNIEnv* env, jobject target, jclass targetClass, const char* key,
                         jobject value) {
  LocalRef<jstring> name = newAsciiString(env, key);
  jmethodID put = jsonPutMethod(env, targetClass);
  if (!name || put == nullptr || target == nullptr) return false;
  LocalRef<jobject> returned(env, env->CallObjectMethod(target, put, name.get(), value));
  return !exceptionRaised(env);
}

}  // namespace quillmar
