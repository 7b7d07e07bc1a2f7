#include "host/jni_bridge.h"

namespace quillmar {

void clearPendingException(JNIEnv* env) { exceptionRaised(env); }

bool exceptionRaised(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

LocalRef<jclass> findClass(JNIEnv* env, const char* name) {
  return checkedResult(env, env->FindClass(name));
}

LocalRef<jclass> objectClass(JNIEnv* env, jobject object) {
  if (object == nullptr) return {};
  return checkedResult(env, env->GetObjectClass(object));
}

jmethodID methodId(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  if (cls == nullptr) return nullptr;
  jmethodID id = env->GetMethodID(cls, name, signature);
  return exceptionRaised(env) ? nullptr : id;
}

jmethodID staticMethodId(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  if (cls == nullptr) return nullptr;
  jmethodID id = env->GetStaticMethodID(cls, name, signature);
  return exceptionRaised(env) ? nullptr : id;
}

jfieldID fieldId(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  if (cls == nullptr) return nullptr;
  jfieldID id = env->GetFieldID(cls, name, signature);
  return exceptionRaised(env) ? nullptr : id;
}

LocalRef<jstring> newAsciiString(JNIEnv* env, const char* text) {
  return checkedResult(env, env->NewStringUTF(text));
}

}  // namespace quillmar
