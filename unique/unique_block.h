#pragma once

#include <jni.h>

#include "host/local_ref.h"
#include "unique/row_commands.h"

namespace quillmar {

// The "unique" object, or null when the object itself cannot be made (then no
// probe runs). The rows' commands come from `outputs`, which the caller may
// have started earlier so that they run while it does other work; the
// entries are written in row order once every command has ended.
LocalRef<jobject> collectUniqueInfo(JNIEnv* env, jobject context, RowOutputs& outputs);

}  // namespace quillmar
