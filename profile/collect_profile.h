#pragma once

#include <jni.h>

#include "host/local_ref.h"

namespace quillmar {

// Fills `base` (and `outer`, when given) with the profile document and returns
// the outermost object's JSON text; null when `config`, `base` or `context` is
// null, JSON objects cannot be made or a put of the document's own entries fails.
LocalRef<jstring> collectProfile(JNIEnv* env, jobject config, jobject base, jobject outer,
                                 jobject context);

// Puts key and value, or "$unknown" when the value is null; false when the
// put fails.
bool putWithFallback(JNIEnv* env, jobject target, jclass targetClass, const char* key,
                     jobject value);

}  // namespace quillmar
