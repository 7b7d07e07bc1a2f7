// The class and the native method that JNI_OnLoad binds; the Java layer
// declares them, and its keep rules name them.
#pragma once

namespace quillmar {

inline constexpr char kHelperClass[] = "com/pelorix/mobinfo/PxMobHelper";
inline constexpr char kNativeMethodName[] = "getPostParamForQuillmar";
inline constexpr char kNativeMethodSignature[] =
    "(Lcom/pelorix/mobinfo/ConfigInterface;Lorg/json/JSONObject;"
    "Lorg/json/JSONObject;Landroid/content/Context;)[B";

}  // namespace quillmar
