// Test-only entry points: the library's sealing for any text, its text and
// byte conversions, and the size of the native heap in use, for the leak checks.
#include <jni.h>
#include <malloc.h>

#include <cstring>

#include "entry/seal.h"
#include "host/conversions.h"

extern "C" JNIEXPORT jbyteArray JNICALL Java_quillmar_tests_NativeProbe_seal(JNIEnv* env, jclass,
                                                                             jstring text) {
  return quillmar::sealPayload(env, text).release();
}

extern "C" JNIEXPORT jstring JNICALL Java_quillmar_tests_NativeProbe_hexText(JNIEnv* env, jclass,
                                                                             jbyteArray bytes) {
  return quillmar::hexText(env, bytes).release();
}

extern "C" JNIEXPORT jbyteArray JNICALL Java_quillmar_tests_NativeProbe_utf8Bytes(JNIEnv* env,
                                                                                  jclass,
                                                                                  jstring text) {
  return quillmar::utf8Bytes(env, text).release();
}

// The C text's bytes without its NUL, or null.
extern "C" JNIEXPORT jbyteArray JNICALL
Java_quillmar_tests_NativeProbe_javaStringToCText(JNIEnv* env, jclass, jstring text) {
  quillmar::MallocText cText = quillmar::javaStringToCText(env, text);
  if (!cText) return nullptr;
  auto length = static_cast<jsize>(std::strlen(cText.get()));
  jbyteArray bytes = env->NewByteArray(length);
  if (bytes != nullptr) {
    env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte*>(cText.get()));
  }
  return bytes;
}

// Bytes handed out by malloc, in the heap and in separately mapped chunks.
extern "C" JNIEXPORT jlong JNICALL Java_quillmar_tests_NativeProbe_heapInUse(JNIEnv*, jclass) {
  struct mallinfo2 info = mallinfo2();
  return static_cast<jlong>(info.uordblks + info.hblkhd);
}
