#pragma once

#include <jni.h>

#include <memory>
#include <string>

#include "unique/json_writers.h"

namespace quillmar {

// "YYYY-mm-dd HH:MM:SS#seconds.nanoseconds" of the path's access time in local
// time; empty when the path cannot be stat'ed.
std::string pathAccessTimeText(const std::string& path);

// The "t" object, or null when it cannot be made; `failed` is set when an
// entry could not be put, and the later paths are then not tested.
std::unique_ptr<JsonObjectRef> readStorageDirectoryTimes(JNIEnv* env);

}  // namespace quillmar
