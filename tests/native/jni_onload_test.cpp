#include <gtest/gtest.h>
#include <jni.h>

namespace {

jint refuseEveryVersion(JavaVM* /* vm */, void** env, jint /* version */) {
  *env = nullptr;
  return JNI_EVERSION;
}

// A VM that has no environment of the version asked for: the load fails
// before any other call, as the VM's table holds nothing else.
TEST(JniOnLoad, RefusedVersionFailsTheLoad) {
  JNIInvokeInterface_ functions{};
  functions.GetEnv = refuseEveryVersion;
  JavaVM vm{&functions};
  EXPECT_EQ(JNI_OnLoad(&vm, nullptr), -1);
}

}  // namespace
