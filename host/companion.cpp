#include "host/companion.h"

#include <cstdio>

#include "host/jni_bridge.h"

namespace quillmar {

LocalRef<jobject> callCompanion(JNIEnv* env, const char* className, const char* method,
                                const char* signature, const jvalue* args) {
  char qualifiedName[64];
  std::snprintf(qualifiedName, sizeof qualifiedName, "%s%s", kCompanionPackage, className);
  LocalRef<jclass> cls = findClass(env, qualifiedName);
  jmethodID id = staticMethodId(env, cls.get(), method, signature);
  if (id == nullptr) return {};
  return checkedResult(env, env->CallStaticObjectMethodA(cls.get(), id, args));
}

}  // namespace quillmar
