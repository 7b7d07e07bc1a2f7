// The Java methods the document calls besides the companion rows of
// device_rows.h: the configuration's, looked up on the configuration object's
// own class, and two companion methods.
#pragma once

namespace quillmar {

struct ConfigMethod {
  const char* name;
  const char* signature;
};

inline constexpr ConfigMethod kGlobalHelperMethod{"getGlobalHelper", "()Z"};
inline constexpr ConfigMethod kMobMapMethod{"getMobMap", "()Ljava/util/Map;"};
inline constexpr ConfigMethod kMobDeviceMapMethod{"getMobDeviceMap", "()Ljava/util/Map;"};
inline constexpr ConfigMethod kMobDataMapMethod{"getMobDataMap", "()Ljava/util/Map;"};

struct CompanionMethod {
  const char* companionClass;  // under com/pelorix/mobinfo/
  const char* method;
  const char* signature;
};

// Its object gives the "idv" and "meid" rows.
inline constexpr CompanionMethod kIdentityCompanion{
    "a", "a", "(Landroid/content/Context;)Lorg/json/JSONObject;"};
// "appList" of the outer object.
inline constexpr CompanionMethod kAppListCompanion{
    "h", "a", "(Landroid/content/Context;)Lorg/json/JSONArray;"};

}  // namespace quillmar
