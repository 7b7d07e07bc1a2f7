#pragma once

#include <jni.h>

#include "host/local_ref.h"

namespace quillmar {

// The "unique" object, or null when the object itself cannot be made (then no
// probe runs).
LocalRef<jobject> collectUniqueInfo(JNIEnv* env, jobject context);

}  // namespace quillmar
