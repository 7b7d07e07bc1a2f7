// Single values read from the Android framework and the C library. Each reader
// clears any exception it causes and reports failure as null or -1. Names are
// Java strings that stay with the caller.
#pragma once

#include <jni.h>

#include "host/local_ref.h"

namespace quillmar {

LocalRef<jstring> readPackageName(JNIEnv* env, jobject context);
LocalRef<jstring> readSystemProperty(JNIEnv* env, jstring name);
LocalRef<jobject> readAppLabel(JNIEnv* env, jobject context);
jint readVersionCode(JNIEnv* env, jobject context);
LocalRef<jstring> readVersionName(JNIEnv* env, jobject context);
jint readBatteryExtra(JNIEnv* env, jstring extraName, jobject context);
LocalRef<jstring> readLocaleText(JNIEnv* env, jstring methodName);
jint readDisplayMetric(JNIEnv* env, jstring fieldName, jobject context);
LocalRef<jstring> intToText(JNIEnv* env, jint value);

}  // namespace quillmar
