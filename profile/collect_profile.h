#pragma once

#include <jni.h>

namespace quillmar {

// Fills `base` (and `outer`, when given) with the profile document and returns
// the outermost object's JSON text as a local reference owned by the caller;
// null when `config`, `base` or `context` is null or JSON objects cannot be made.
jstring collectProfile(JNIEnv* env, jobject config, jobject base, jobject outer, jobject context);

// Puts key and value, or "$unknown" when the value is null.
void putWithFallback(JNIEnv* env, jobject target, jclass targetClass, const char* key,
                     jobject value);

}  // namespace quillmar
