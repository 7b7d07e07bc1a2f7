// Seals profile text for the server: gzip, AES-128-CBC under a fresh key of 8
// random characters and 8 hash digits, the key wrapped with the built-in RSA
// public key and appended.
#pragma once

#include <jni.h>

#include <cstddef>

#include "host/local_ref.h"

namespace quillmar {

inline constexpr char kKeyAlphabet[] = "0123456789abcdefghijklmnopgrstuvwxyz";
inline constexpr size_t kKeyPartLength = 8;

// The sealed bytes; null for a null text or when a platform call fails (no
// exception is left pending).
LocalRef<jbyteArray> sealPayload(JNIEnv* env, jstring text);

LocalRef<jstring> sha256Hex(JNIEnv* env, jstring text);
LocalRef<jstring> randomKeyPart(JNIEnv* env);
LocalRef<jbyteArray> gzipBytes(JNIEnv* env, jbyteArray data);
LocalRef<jbyteArray> aesEncrypt(JNIEnv* env, jbyteArray data, jbyteArray keyBytes);
LocalRef<jbyteArray> rsaEncryptKey(JNIEnv* env, jbyteArray keyBytes);
LocalRef<jbyteArray> concatBytes(JNIEnv* env, jbyteArray first, jbyteArray second);

}  // namespace quillmar
