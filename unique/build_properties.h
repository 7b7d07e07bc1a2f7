#pragma once

#include <jni.h>

#include <memory>

#include "unique/json_writers.h"
#include "unique/row_commands.h"

namespace quillmar {

// The "br_list" object, or null when it cannot be made; `failed` is set when
// an entry could not be put, and the later entries are then not read.
std::unique_ptr<JsonObjectRef> readBuildProperties(JNIEnv* env, RowOutputs& outputs);

}  // namespace quillmar
