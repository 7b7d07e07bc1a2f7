// Checked JNI lookups and calls. Each helper returns null (or a failure value)
// when the lookup or call fails, with any pending exception already cleared,
// so callers test the result and never call JNI with an exception pending.
// Each takes a null reference or method id as input as a failure too, so a
// chain of lookups may be checked once, at its end.
#pragma once

#include <jni.h>

#include "host/local_ref.h"

namespace quillmar {

// If an exception is pending, has the VM describe it and clears it.
void clearPendingException(JNIEnv* env);

// True when an exception was pending; it is described and cleared.
bool exceptionRaised(JNIEnv* env);

// Takes ownership of a call's object result: null when the call returned null
// or threw, with the exception cleared.
template <typename T>
LocalRef<T> checkedResult(JNIEnv* env, T result) {
  if (exceptionRaised(env)) {
    if (result != nullptr) env->DeleteLocalRef(result);
    return {};
  }
  return LocalRef<T>(env, result);
}

LocalRef<jclass> findClass(JNIEnv* env, const char* name);
LocalRef<jclass> objectClass(JNIEnv* env, jobject object);
jmethodID methodId(JNIEnv* env, jclass cls, const char* name, const char* signature);
jmethodID staticMethodId(JNIEnv* env, jclass cls, const char* name, const char* signature);
jfieldID fieldId(JNIEnv* env, jclass cls, const char* name, const char* signature);

// A Java string of ASCII text (names, literals, hex and key text).
LocalRef<jstring> newAsciiString(JNIEnv* env, const char* text);

template <typename T = jobject, typename... Args>
LocalRef<T> callObjectMethod(JNIEnv* env, jobject target, jmethodID method, Args... args) {
  if (target == nullptr || method == nullptr) return {};
  return checkedResult(env, static_cast<T>(env->CallObjectMethod(target, method, args...)));
}

template <typename T = jobject, typename... Args>
LocalRef<T> callStaticObjectMethod(JNIEnv* env, jclass cls, jmethodID method, Args... args) {
  if (cls == nullptr || method == nullptr) return {};
  return checkedResult(env, static_cast<T>(env->CallStaticObjectMethod(cls, method, args...)));
}

template <typename T = jobject, typename... Args>
LocalRef<T> newObject(JNIEnv* env, jclass cls, jmethodID constructor, Args... args) {
  if (cls == nullptr || constructor == nullptr) return {};
  return checkedResult(env, static_cast<T>(env->NewObject(cls, constructor, args...)));
}

// Calls a void method; false when it threw (the exception is cleared).
template <typename... Args>
bool callVoidMethod(JNIEnv* env, jobject target, jmethodID method, Args... args) {
  if (target == nullptr || method == nullptr) return false;
  env->CallVoidMethod(target, method, args...);
  return !exceptionRaised(env);
}

// Calls an int method; `fallback` when it threw.
template <typename... Args>
jint callIntMethod(JNIEnv* env, jint fallback, jobject target, jmethodID method, Args... args) {
  if (target == nullptr || method == nullptr) return fallback;
  jint value = env->CallIntMethod(target, method, args...);
  return exceptionRaised(env) ? fallback : value;
}

// Calls a boolean method; false when it threw.
template <typename... Args>
bool callBooleanMethod(JNIEnv* env, jobject target, jmethodID method, Args... args) {
  if (target == nullptr || method == nullptr) return false;
  jboolean value = env->CallBooleanMethod(target, method, args...);
  return !exceptionRaised(env) && value == JNI_TRUE;
}

}  // namespace quillmar
