#include "entry/seal.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "build_constants.h"
#include "host/conversions.h"
#include "host/jni_bridge.h"

namespace quillmar {
namespace {

constexpr jint kEncryptMode = 1;  // javax.crypto.Cipher.ENCRYPT_MODE
constexpr jint kCopyBufferSize = 1024;
// What copyStream takes a read that threw for: InputStream.read itself
// returns -1 at the end and never less.
constexpr jint kReadFailed = -2;

// The 16-character key text: the random part, then the hash part.
std::string makeKeyText(JNIEnv* env, jstring text) {
  LocalRef<jstring> hash = sha256Hex(env, text);
  if (!hash) return {};
  LocalRef<jstring> hashPart = firstEightChars(env, hash.get());
  if (!hashPart) return {};
  LocalRef<jstring> randomPart = randomKeyPart(env);
  if (!randomPart) return {};
  MallocText hashText = javaStringToCText(env, hashPart.get());
  MallocText randomText = javaStringToCText(env, randomPart.get());
  if (!hashText || !randomText) return {};
  std::string key(randomText.get());
  key.append(hashText.get());
  if (key.size() != 2 * kKeyPartLength) return {};
  return key;
}

template <typename... Args>
LocalRef<jobject> newObjectOf(JNIEnv* env, const char* className, const char* signature,
                              Args... args) {
  LocalRef<jclass> cls = findClass(env, className);
  return newObject(env, cls.get(), methodId(env, cls.get(), "<init>", signature), args...);
}

// The static factory "getInstance" of a platform class, for one algorithm.
LocalRef<jobject> instanceFor(JNIEnv* env, const char* className, const char* signature,
                              const char* algorithm) {
  LocalRef<jclass> cls = findClass(env, className);
  jmethodID getInstance = staticMethodId(env, cls.get(), "getInstance", signature);
  LocalRef<jstring> name = newAsciiString(env, algorithm);
  if (!name) return {};
  return callStaticObjectMethod(env, cls.get(), getInstance, name.get());
}

LocalRef<jobject> cipherFor(JNIEnv* env, const char* transformation) {
  return instanceFor(env, "javax/crypto/Cipher", "(Ljava/lang/String;)Ljavax/crypto/Cipher;",
                     transformation);
}

LocalRef<jbyteArray> doFinal(JNIEnv* env, jobject cipher, jbyteArray input) {
  LocalRef<jclass> cipherClass = objectClass(env, cipher);
  jmethodID method = methodId(env, cipherClass.get(), "doFinal", "([B)[B");
  return callObjectMethod<jbyteArray>(env, cipher, method, input);
}

LocalRef<jobject> decodePublicKey(JNIEnv* env) {
  LocalRef<jclass> base64 = findClass(env, "android/util/Base64");
  jmethodID decode = staticMethodId(env, base64.get(), "decode", "(Ljava/lang/String;I)[B");
  LocalRef<jstring> keyText = newAsciiString(env, kPublicKeyText);
  if (!keyText) return {};
  LocalRef<jbyteArray> der =
      callStaticObjectMethod<jbyteArray>(env, base64.get(), decode, keyText.get(), jint{0});
  if (!der) return {};
  LocalRef<jobject> keySpec =
      newObjectOf(env, "java/security/spec/X509EncodedKeySpec", "([B)V", der.get());
  if (!keySpec) return {};

  LocalRef<jobject> factory = instanceFor(env, "java/security/KeyFactory",
                                          "(Ljava/lang/String;)Ljava/security/KeyFactory;", "RSA");
  LocalRef<jclass> factoryClass = objectClass(env, factory.get());
  jmethodID generatePublic = methodId(env, factoryClass.get(), "generatePublic",
                                      "(Ljava/security/spec/KeySpec;)Ljava/security/PublicKey;");
  return callObjectMethod(env, factory.get(), generatePublic, keySpec.get());
}

// Calls a no-argument void method such as "close"; false when it threw.
bool callVoid(JNIEnv* env, jobject target, const char* name) {
  LocalRef<jclass> cls = objectClass(env, target);
  return callVoidMethod(env, target, methodId(env, cls.get(), name, "()V"));
}

bool copyStream(JNIEnv* env, jobject input, jobject output) {
  LocalRef<jclass> inputClass = objectClass(env, input);
  LocalRef<jclass> outputClass = objectClass(env, output);
  jmethodID read = methodId(env, inputClass.get(), "read", "([BII)I");
  jmethodID write = methodId(env, outputClass.get(), "write", "([BII)V");
  LocalRef<jbyteArray> buffer(env, env->NewByteArray(kCopyBufferSize));
  if (exceptionRaised(env) || !buffer || read == nullptr || write == nullptr) return false;
  for (;;) {
    jint count =
        callIntMethod(env, kReadFailed, input, read, buffer.get(), jint{0}, kCopyBufferSize);
    if (count == -1) return true;  // the end of the stream
    if (count < 0) return false;   // kReadFailed, or a read out of its contract
    if (!callVoidMethod(env, output, write, buffer.get(), jint{0}, count)) return false;
  }
}

}  // namespace

LocalRef<jbyteArray> sealPayload(JNIEnv* env, jstring text) {
  if (text == nullptr) return {};
  std::string keyText = makeKeyText(env, text);
  if (keyText.empty()) return {};
  LocalRef<jstring> keyString = newAsciiString(env, keyText.c_str());
  if (!keyString) return {};
  LocalRef<jbyteArray> keyBytes = utf8Bytes(env, keyString.get());
  if (!keyBytes) return {};

  LocalRef<jbyteArray> gzip;
  {
    LocalRef<jbyteArray> textBytes = utf8Bytes(env, text);
    if (!textBytes) return {};
    gzip = gzipBytes(env, textBytes.get());
  }
  if (!gzip) return {};
  LocalRef<jbyteArray> ciphertext = aesEncrypt(env, gzip.get(), keyBytes.get());
  gzip.reset();
  if (!ciphertext) return {};
  LocalRef<jbyteArray> wrappedKey = rsaEncryptKey(env, keyBytes.get());
  if (!wrappedKey) return {};
  return concatBytes(env, ciphertext.get(), wrappedKey.get());
}

LocalRef<jstring> sha256Hex(JNIEnv* env, jstring text) {
  LocalRef<jobject> digest =
      instanceFor(env, "java/security/MessageDigest",
                  "(Ljava/lang/String;)Ljava/security/MessageDigest;", "SHA-256");
  if (!digest) return {};
  LocalRef<jclass> digestClass = objectClass(env, digest.get());
  LocalRef<jbyteArray> input = utf8Bytes(env, text);
  if (!input) return {};
  if (!callVoidMethod(env, digest.get(), methodId(env, digestClass.get(), "update", "([B)V"),
                      input.get())) {
    return {};
  }
  LocalRef<jbyteArray> hash = callObjectMethod<jbyteArray>(
      env, digest.get(), methodId(env, digestClass.get(), "digest", "()[B"));
  if (!hash) return {};
  return hexText(env, hash.get());
}

// The key's random characters come from the system's secure generator
// (arc4random in bionic and glibc): a sequence that starts alike in every
// process, as an unseeded lrand48 does, would make the AES key guessable.
LocalRef<jstring> randomKeyPart(JNIEnv* env) {
  constexpr uint32_t kAlphabetSize = sizeof kKeyAlphabet - 1;
  char part[kKeyPartLength + 1];
  for (size_t i = 0; i < kKeyPartLength; ++i) {
    part[i] = kKeyAlphabet[arc4random_uniform(kAlphabetSize)];
  }
  part[kKeyPartLength] = '\0';
  return newAsciiString(env, part);
}

LocalRef<jbyteArray> gzipBytes(JNIEnv* env, jbyteArray data) {
  LocalRef<jobject> input = newObjectOf(env, "java/io/ByteArrayInputStream", "([B)V", data);
  LocalRef<jobject> output = newObjectOf(env, "java/io/ByteArrayOutputStream", "()V");
  if (!input || !output) return {};
  LocalRef<jobject> gzip =
      newObjectOf(env, "java/util/zip/GZIPOutputStream", "(Ljava/io/OutputStream;)V", output.get());
  if (!gzip) return {};
  bool written = copyStream(env, input.get(), gzip.get()) && callVoid(env, gzip.get(), "finish");
  bool closed = callVoid(env, gzip.get(), "close");
  if (!written || !closed) return {};

  LocalRef<jclass> outputClass = objectClass(env, output.get());
  LocalRef<jbyteArray> result = callObjectMethod<jbyteArray>(
      env, output.get(), methodId(env, outputClass.get(), "toByteArray", "()[B"));
  callVoid(env, output.get(), "flush");
  callVoid(env, output.get(), "close");
  callVoid(env, input.get(), "close");
  return result;
}

LocalRef<jbyteArray> aesEncrypt(JNIEnv* env, jbyteArray data, jbyteArray keyBytes) {
  LocalRef<jstring> ivText = newAsciiString(env, kIvText);
  if (!ivText) return {};
  LocalRef<jbyteArray> ivBytes = utf8Bytes(env, ivText.get());
  if (!ivBytes) return {};
  LocalRef<jobject> iv =
      newObjectOf(env, "javax/crypto/spec/IvParameterSpec", "([B)V", ivBytes.get());
  if (!iv) return {};

  LocalRef<jstring> algorithm = newAsciiString(env, "AES");
  if (!algorithm) return {};
  LocalRef<jobject> key = newObjectOf(env, "javax/crypto/spec/SecretKeySpec",
                                      "([BLjava/lang/String;)V", keyBytes, algorithm.get());
  if (!key) return {};

  LocalRef<jobject> cipher = cipherFor(env, "AES/CBC/PKCS5Padding");
  LocalRef<jclass> cipherClass = objectClass(env, cipher.get());
  jmethodID init = methodId(env, cipherClass.get(), "init",
                            "(ILjava/security/Key;Ljava/security/spec/AlgorithmParameterSpec;)V");
  if (!callVoidMethod(env, cipher.get(), init, kEncryptMode, key.get(), iv.get())) return {};
  return doFinal(env, cipher.get(), data);
}

LocalRef<jbyteArray> rsaEncryptKey(JNIEnv* env, jbyteArray keyBytes) {
  LocalRef<jobject> publicKey = decodePublicKey(env);
  if (!publicKey) return {};
  LocalRef<jobject> cipher = cipherFor(env, "RSA/ECB/PKCS1Padding");
  LocalRef<jclass> cipherClass = objectClass(env, cipher.get());
  jmethodID init = methodId(env, cipherClass.get(), "init", "(ILjava/security/Key;)V");
  if (!callVoidMethod(env, cipher.get(), init, kEncryptMode, publicKey.get())) return {};
  return doFinal(env, cipher.get(), keyBytes);
}

LocalRef<jbyteArray> concatBytes(JNIEnv* env, jbyteArray first, jbyteArray second) {
  std::vector<jbyte> a;
  std::vector<jbyte> b;
  if (!copyByteArray(env, first, a) || !copyByteArray(env, second, b)) return {};
  if (a.size() + b.size() > 0x7FFFFFFF) return {};
  auto length = static_cast<jsize>(a.size() + b.size());
  LocalRef<jbyteArray> result(env, env->NewByteArray(length));
  if (exceptionRaised(env) || !result) return {};
  if (!a.empty()) env->SetByteArrayRegion(result.get(), 0, static_cast<jsize>(a.size()), a.data());
  if (!b.empty()) {
    env->SetByteArrayRegion(result.get(), static_cast<jsize>(a.size()),
                            static_cast<jsize>(b.size()), b.data());
  }
  if (exceptionRaised(env)) return {};
  return result;
}

}  // namespace quillmar
