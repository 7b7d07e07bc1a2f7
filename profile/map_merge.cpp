#include "profile/map_merge.h"

#include <utility>

#include "host/jni_bridge.h"
#include "host/json_put.h"

namespace quillmar {
namespace {

struct MapMethods {
  jclass entryClass;
  jmethodID hasNext;
  jmethodID next;
  jmethodID getKey;
  jmethodID getValue;
};

// A call's result, and whether it threw (the exception is then cleared): a
// null result alone is not a failure.
struct CallResult {
  LocalRef<jobject> value;
  bool threw;
};

CallResult callMethod(JNIEnv* env, jobject target, jmethodID method) {
  LocalRef<jobject> value(env, env->CallObjectMethod(target, method));
  bool threw = exceptionRaised(env);
  return {std::move(value), threw};
}

// A null entry, an element that is no Map.Entry (an overridden entrySet() or
// raw types let one in; calling getKey on it would abort the VM), a null key,
// a key that is no String and a value that cannot be read are skipped; only
// an iterator that throws ends the merge.
void mergeEntries(JNIEnv* env, jobject iterator, const MapMethods& methods, jobject target,
                  jmethodID put, jclass stringClass) {
  while (callBooleanMethod(env, iterator, methods.hasNext)) {
    CallResult entry = callMethod(env, iterator, methods.next);
    if (entry.threw) return;  // the map changed under us
    if (!entry.value || !env->IsInstanceOf(entry.value.get(), methods.entryClass)) continue;
    LocalRef<jobject> key = callObjectMethod(env, entry.value.get(), methods.getKey);
    if (!key || !env->IsInstanceOf(key.get(), stringClass)) continue;
    CallResult value = callMethod(env, entry.value.get(), methods.getValue);
    // A null value removes the key, as put does; a failed read must not.
    if (value.threw) continue;
    callObjectMethod(env, target, put, key.get(), value.value.get());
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
      entryClass.get(),
      methodId(env, iteratorClass.get(), "hasNext", "()Z"),
      methodId(env, iteratorClass.get(), "next", "()Ljava/lang/Object;"),
      methodId(env, entryClass.get(), "getKey", "()Ljava/lang/Object;"),
      methodId(env, entryClass.get(), "getValue", "()Ljava/lang/Object;"),
  };
  jmethodID put = jsonPutMethod(env, targetClass);
  if (!iterator || !entryClass || !stringClass || put == nullptr || methods.hasNext == nullptr ||
      methods.next == nullptr || methods.getKey == nullptr || methods.getValue == nullptr) {
    return;
  }
  mergeEntries(env, iterator.get(), methods, target, put, stringClass.get());
}

}  // namespace quillmar
