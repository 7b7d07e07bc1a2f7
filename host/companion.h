// Calls on the component's own Java classes under com/pelorix/mobinfo/.
#pragma once

#include <jni.h>

#include "host/local_ref.h"

namespace quillmar {

inline constexpr char kCompanionPackage[] = "com/pelorix/mobinfo/";

// Calls a static method of a companion class ("a" to "i", in kCompanionPackage)
// with the given arguments; null when the class or method is missing, or the
// method returned null or threw (the exception is cleared).
LocalRef<jobject> callCompanion(JNIEnv* env, const char* className, const char* method,
                                const char* signature, const jvalue* args);

}  // namespace quillmar
