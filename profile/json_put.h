#pragma once

#include <jni.h>

#include "host/jni_bridge.h"

namespace quillmar {

inline constexpr char kJsonPutSignature[] =
    "(Ljava/lang/String;Ljava/lang/Object;)Lorg/json/JSONObject;";

inline jmethodID jsonPutMethod(JNIEnv* env, jclass jsonClass) {
  return methodId(env, jsonClass, "put", kJsonPutSignature);
}

}  // namespace quillmar
