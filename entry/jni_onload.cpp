// The library's two entry points: the load hook and the one native method.
#include <jni.h>

#include "entry/seal.h"
#include "host/local_ref.h"
#include "profile/collect_profile.h"

namespace quillmar {
namespace {

constexpr jint kJniVersion = JNI_VERSION_1_4;
constexpr char kHelperClass[] = "com/pelorix/mobinfo/PxMobHelper";

jbyteArray getPostParamForQuillmar(JNIEnv* env, jobject /* receiver */, jobject config,
                                   jobject base, jobject outer, jobject context) {
  LocalRef<jstring> text = collectProfile(env, config, base, outer, context);
  // The one place a reference goes to the VM: the native method's result.
  return sealPayload(env, text.get()).release();
}

#define NATIVE_METHOD(name, signature) \
  { const_cast<char*>(#name), const_cast<char*>(signature), reinterpret_cast<void*>(name) }

const JNINativeMethod kNativeMethods[] = {
    NATIVE_METHOD(getPostParamForQuillmar,
                  "(Lcom/pelorix/mobinfo/ConfigInterface;Lorg/json/JSONObject;"
                  "Lorg/json/JSONObject;Landroid/content/Context;)[B"),
};

#undef NATIVE_METHOD

}  // namespace
}  // namespace quillmar

extern "C" __attribute__((visibility("default"))) jint JNI_OnLoad(JavaVM* vm,
                                                                  void* /* reserved */) {
  using namespace quillmar;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK) return -1;
  // A failure leaves its exception pending, so the VM's load fails with it.
  LocalRef<jclass> helper(env, env->FindClass(kHelperClass));
  if (!helper) return -1;
  jint registered = env->RegisterNatives(helper.get(), kNativeMethods,
                                         sizeof kNativeMethods / sizeof kNativeMethods[0]);
  return registered == JNI_OK ? kJniVersion : -1;
}
