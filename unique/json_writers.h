// A JSON object under construction and the writers that skip an empty value.
#pragma once

#include <jni.h>

#include <memory>
#include <string>

#include "host/local_ref.h"

namespace quillmar {

struct JsonObjectRef {
  LocalRef<jclass> classRef;    // org/json/JSONObject
  LocalRef<jobject> objectRef;  // the object being filled
  // Set when a value could not be put: the object then lacks an entry and
  // must not reach the document.
  bool failed = false;
};

// A new empty org/json/JSONObject, or null (with any exception cleared).
std::unique_ptr<JsonObjectRef> newJsonObjectRef(JNIEnv* env);

// Each writer puts key and value into `target`, or does nothing when the value
// is empty: a null or empty text, an empty string, a null reference. When a
// value is there but cannot be put, `target.failed` is set (any exception
// cleared) and the later writes into `target` are skipped.
void putText(JNIEnv* env, const char* key, const char* value, JsonObjectRef& target);
void putString(JNIEnv* env, const char* key, const std::string& value, JsonObjectRef& target);
// The value stays with the caller.
void putObject(JNIEnv* env, const char* key, jobject value, JsonObjectRef& target);

}  // namespace quillmar
