#include "host/conversions.h"

#include <cstring>

#include "host/jni_bridge.h"
#include "host/utf8.h"

namespace quillmar {
namespace {

LocalRef<jbyteArray> stringBytes(JNIEnv* env, jstring text, const char* charsetName) {
  if (text == nullptr) return {};
  LocalRef<jstring> charset = newAsciiString(env, charsetName);
  LocalRef<jclass> stringClass = findClass(env, "java/lang/String");
  jmethodID getBytes = methodId(env, stringClass.get(), "getBytes", "(Ljava/lang/String;)[B");
  if (!charset) return {};
  return callObjectMethod<jbyteArray>(env, text, getBytes, charset.get());
}

}  // namespace

LocalRef<jbyteArray> utf8Bytes(JNIEnv* env, jstring text) {
  return stringBytes(env, text, "UTF-8");
}

LocalRef<jstring> hexText(JNIEnv* env, jbyteArray bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::vector<jbyte> data;
  if (bytes == nullptr || !copyByteArray(env, bytes, data) || data.empty()) return {};
  std::string hex;
  hex.reserve(2 * data.size());
  for (jbyte byte : data) {
    auto value = static_cast<unsigned char>(byte);
    hex.push_back(kDigits[value >> 4]);
    hex.push_back(kDigits[value & 0x0F]);
  }
  return newAsciiString(env, hex.c_str());
}

LocalRef<jstring> firstEightChars(JNIEnv* env, jstring text) {
  if (text == nullptr) return {};
  LocalRef<jclass> stringClass = findClass(env, "java/lang/String");
  jmethodID substring = methodId(env, stringClass.get(), "substring", "(II)Ljava/lang/String;");
  return callObjectMethod<jstring>(env, text, substring, jint{0}, jint{8});
}

MallocText javaStringToCText(JNIEnv* env, jstring text) {
  LocalRef<jbyteArray> bytes = stringBytes(env, text, "utf-8");
  std::vector<jbyte> data;
  if (!bytes || !copyByteArray(env, bytes.get(), data) || data.empty()) return {};
  MallocText result(static_cast<char*>(std::malloc(data.size() + 1)));
  if (!result) return {};
  std::memcpy(result.get(), data.data(), data.size());
  result.get()[data.size()] = '\0';
  return result;
}

LocalRef<jstring> newJavaString(JNIEnv* env, const char* bytes, size_t length) {
  if (bytes == nullptr) return {};
  if (isPlainAscii(bytes, length)) return newAsciiString(env, bytes);
  std::u16string text = decodeUtf8(bytes, length);
  static_assert(sizeof(char16_t) == sizeof(jchar), "Java chars are UTF-16 code units");
  return checkedResult(env, env->NewString(reinterpret_cast<const jchar*>(text.data()),
                                           static_cast<jsize>(text.size())));
}

LocalRef<jstring> newJavaString(JNIEnv* env, const std::string& bytes) {
  return newJavaString(env, bytes.c_str(), bytes.size());
}

bool copyByteArray(JNIEnv* env, jbyteArray array, std::vector<jbyte>& out) {
  out.clear();
  if (array == nullptr) return false;
  jsize length = env->GetArrayLength(array);
  if (length < 0) return false;
  out.resize(static_cast<size_t>(length));
  if (length > 0) env->GetByteArrayRegion(array, 0, length, out.data());
  return !exceptionRaised(env);
}

}  // namespace quillmar
