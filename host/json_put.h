// Puts into an org/json/JSONObject, looking "put" up on the object's class.
#pragma once

#include <jni.h>

#include "host/jni_bridge.h"

namespace quillmar {

inline jmethodID jsonPutMethod(JNIEnv* env, jclass jsonClass) {
  return methodId(env, jsonClass, "put",
                  "(Ljava/lang/String;Ljava/lang/Object;)Lorg/json/JSONObject;");
}

// Puts `value` under `key` (ASCII text); a refused value is skipped, with
// the exception cleared.
inline void putJsonEntry(JNIEnv* env, jobject target, jclass targetClass, const char* key,
                         jobject value) {
  LocalRef<jstring> name = newAsciiString(env, key);
  if (!name) return;
  callObjectMethod(env, target, jsonPutMethod(env, targetClass), name.get(), value);
}

}  // namespace quillmar
