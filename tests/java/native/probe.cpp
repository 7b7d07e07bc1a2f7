// Test-only entry points: the library's sealing for any text, its text and
// byte conversions, the "unique" rows written into an object of the test's,
// and the size of the native heap in use, for the leak checks.
#include <jni.h>
#include <malloc.h>

#include <cstring>

#include "entry/seal.h"
#include "host/conversions.h"
#include "host/jni_bridge.h"
#include "unique/json_writers.h"
#include "unique/row_commands.h"
#include "unique/unique_block.h"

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

// The "unique" rows written into `target` as the block writes them into its
// own object; false when an entry could not be put.
extern "C" JNIEXPORT jboolean JNICALL Java_quillmar_tests_NativeProbe_writeUniqueEntries(
    JNIEnv* env, jclass, jobject target, jobject context) {
  quillmar::JsonObjectRef unique;
  unique.classRef = quillmar::objectClass(env, target);
  unique.objectRef = quillmar::LocalRef<jobject>(env, env->NewLocalRef(target));
  if (!unique.classRef || !unique.objectRef) return JNI_FALSE;
  quillmar::RowOutputs outputs;
  return quillmar::writeUniqueEntries(env, context, outputs, unique) ? JNI_TRUE : JNI_FALSE;
}

// Bytes handed out by malloc, in the heap and in separately mapped chunks.
extern "C" JNIEXPORT jlong JNICALL Java_quillmar_tests_NativeProbe_heapInUse(JNIEnv*, jclass) {
  struct mallinfo2 info = mallinfo2();
  return static_cast<jlong>(info.uordblks + info.hblkhd);
}
