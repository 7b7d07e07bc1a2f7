// Test-only entry points: the library's sealing for any text, and the size of
// the native heap in use, for the leak checks.
#include <jni.h>
#include <malloc.h>

#include "entry/seal.h"

extern "C" JNIEXPORT jbyteArray JNICALL Java_quillmar_tests_NativeProbe_seal(JNIEnv* env, jclass,
                                                                             jstring text) {
  return quillmar::sealPayload(env, text).release();
}

// Bytes handed out by malloc, in the heap and in separately mapped chunks.
extern "C" JNIEXPORT jlong JNICALL Java_quillmar_tests_NativeProbe_heapInUse(JNIEnv*, jclass) {
  struct mallinfo2 info = mallinfo2();
  return static_cast<jlong>(info.uordblks + info.hblkhd);
}
