#pragma once

#include <jni.h>

namespace quillmar {

// The "unique" object as a local reference owned by the caller, or null when
// the object itself cannot be made (then no probe runs).
jobject collectUniqueInfo(JNIEnv* env, jobject context);

}  // namespace quillmar
