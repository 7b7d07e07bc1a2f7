#include "profile/map_merge.h"

#include "host/jni_bridge.h"
#include "host/json_put.h"

namespace quillmar {
namespace {

struct MapMethods {
  jmethodID hasNext;
  jmethodID next;
  jmethodID getKey;
  jmethodID getValue;
};

void mergeEntries(JNIEnv* env, jobject iterator, const MapMethods& methods, jobject target,
                  jmethodID put, jclass stringClass) {
  while (callBooleanMethod(env, iterator, methods.hasNext)) {
    LocalRef<jobject> entry = callObjectMethod(env, iterator, methods.next);
    if (!entry) return;  // the iterator threw: the map changed under us
    LocalRef<jobject> key = callObjectMethod(env, entry.get(), methods.getKey);
    if (!key || !env->IsInstanceOf(key.get(), stringClass)) continue;
    LocalRef<jobject> value = callObjectMethod(env, entry.get(), methods.getValue);
    callObjectMethod(env, target, put, key.get(), value.get());
  }
}

}  // namespace

void mergeMap(JNIEnv* env, jobject map, jobject target, jclass targetClass) {
  if (map == nullptr || target == nullptr) return;
  LocalRef<jclass> mapClass = findClass(env, "java/util/Map");
  LocalRef<jobject> entrySet =
      callObjectMethod(env, map, methodId(env, mapClass.get(), "entrySet", "()Ljava/util/Set;"));
  LocalRef<jclass> setClass = findClass(env, "java/util/Set");
  LocalRef<jobject> iterator = callObjectMethod(
      env, entrySet.get(), methodId(env, setClass.get(), "iterator", "()Ljava/util/Iterator;"));
  LocalRef<jclass> iteratorClass = findClass(env, "java/util/Iterator");
  LocalRef<jclass> entryClass = findClass(env, "java/util/Map$Entry");
  LocalRef<jclass> stringClass = findClass(env, "java/lang/String");
  MapMethods methods{
      methodId(env, iteratorClass.get(), "hasNext", "()Z"),
      methodId(env, iteratorClass.get(), "next", "()Ljava/lang/Object;"),
      methodId(env, entryClass.get(), "getKey", "()Ljava/lang/Object;"),
      methodId(env, entryClass.get(), "getValue", "()Ljava/lang/Object;"),
  };
  jmethodID put = jsonPutMethod(env, targetClass);
  if (!iterator || !stringClass || put == nullptr || methods.hasNext == nullptr ||
      methods.next == nullptr || methods.getKey == nullptr || methods.getValue == nullptr) {
    return;
  }
  mergeEntries(env, iterator.get(), methods, target, put, stringClass.get());
}

}  // namespace quillmar
