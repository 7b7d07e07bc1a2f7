#pragma once

#include <jni.h>

#include "host/local_ref.h"
#include "unique/json_writers.h"
#include "unique/row_commands.h"

namespace quillmar {

struct UniqueInfo {
  LocalRef<jobject> object;  // null when the object cannot be made or is incomplete
  bool complete = true;      // false when an entry was there but could not be put
};

// The "unique" object; null when the object itself cannot be made (then no
// probe runs), and null and not complete when an entry could not be put (the
// document would lack it). The rows' commands come from `outputs`, which the
// caller may have started earlier so that they run while it does other work;
// the entries are written in row order once every command has ended.
UniqueInfo collectUniqueInfo(JNIEnv* env, jobject context, RowOutputs& outputs);

// Writes the rows into `unique` in order, stopping at the first entry that
// cannot be put; false then.
bool writeUniqueEntries(JNIEnv* env, jobject context, RowOutputs& outputs, JsonObjectRef& unique);

}  // namespace quillmar
