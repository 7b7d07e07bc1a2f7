// Entries of "unique" that are Java objects: the files directory, the
// companion classes' values, and the parent process record.
#pragma once

#include <jni.h>

#include <memory>

#include "host/local_ref.h"
#include "unique/json_writers.h"
#include "unique/row_commands.h"
#include "unique/unique_rows.h"

namespace quillmar {

LocalRef<jobject> readFilesDirPath(JNIEnv* env, jobject context);
// A static method without arguments of a companion class.
LocalRef<jobject> callCompanionStatic(JNIEnv* env, const char* className, const char* method,
                                      const char* signature);
// The "p_info" object: "z_version" (the command's output), "id" and "name" of
// the parent process; null when it cannot be made.
std::unique_ptr<JsonObjectRef> buildParentProcessInfo(JNIEnv* env, const RowCommand& zygoteVersion,
                                                      RowOutputs& outputs);

}  // namespace quillmar
