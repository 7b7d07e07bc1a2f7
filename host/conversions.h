// Conversions between Java strings, Java byte arrays and native text.
#pragma once

#include <jni.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/local_ref.h"

namespace quillmar {

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
using MallocText = std::unique_ptr<char, FreeDeleter>;  // from malloc

// The string's bytes for the charset "UTF-8".
LocalRef<jbyteArray> utf8Bytes(JNIEnv* env, jstring text);

// Upper-case hex, two digits a byte; null for a null or empty array.
LocalRef<jstring> hexText(JNIEnv* env, jbyteArray bytes);

// The first 8 characters of a string of at least 8.
LocalRef<jstring> firstEightChars(JNIEnv* env, jstring text);

// The string's UTF-8 bytes and a NUL; null for null, empty text or failure.
MallocText javaStringToCText(JNIEnv* env, jstring text);

// A Java string of native bytes taken as standard UTF-8. Bytes that are not
// well-formed UTF-8 become U+FFFD, so nothing invalid reaches the JNI, whose
// NewStringUTF expects modified UTF-8. `bytes[length]` must be a NUL.
LocalRef<jstring> newJavaString(JNIEnv* env, const char* bytes, size_t length);
LocalRef<jstring> newJavaString(JNIEnv* env, const std::string& bytes);

// A copy of the array's bytes; false when they cannot be read.
bool copyByteArray(JNIEnv* env, jbyteArray array, std::vector<jbyte>& out);

}  // namespace quillmar
