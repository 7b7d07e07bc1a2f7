#pragma once

#include <jni.h>

namespace quillmar {

// Copies the entries of a java.util.Map into a JSON object in the map's own
// order; entries whose key is not a String, and values the object refuses,
// are skipped. A null map merges nothing.
void mergeMap(JNIEnv* env, jobject map, jobject target, jclass targetClass);

}  // namespace quillmar
