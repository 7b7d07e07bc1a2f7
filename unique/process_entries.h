// Entries of "unique" that are Java objects: the files directory, the
// companion class i's values, and the parent process record.
#pragma once

#include <jni.h>

#include "host/local_ref.h"

namespace quillmar {

LocalRef<jobject> readFilesDirPath(JNIEnv* env, jobject context);
LocalRef<jobject> callCompanionStatic(JNIEnv* env, const char* method, const char* signature);
LocalRef<jobject> buildParentProcessInfo(JNIEnv* env);

}  // namespace quillmar
