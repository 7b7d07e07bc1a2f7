#include "unique/process_entries.h"

#include <string>

#include "host/companion.h"
#include "host/jni_bridge.h"
#include "unique/json_writers.h"
#include "unique/readers.h"
#include "unique/row_commands.h"

namespace quillmar {

LocalRef<jobject> readFilesDirPath(JNIEnv* env, jobject context) {
  LocalRef<jclass> contextClass = objectClass(env, context);
  LocalRef<jobject> filesDir = callObjectMethod(
      env, context, methodId(env, contextClass.get(), "getFilesDir", "()Ljava/io/File;"));
  if (!filesDir) return {};
  LocalRef<jclass> fileClass = objectClass(env, filesDir.get());
  return callObjectMethod(
      env, filesDir.get(),
      methodId(env, fileClass.get(), "getAbsolutePath", "()Ljava/lang/String;"));
}

LocalRef<jobject> callCompanionStatic(JNIEnv* env, const char* className, const char* method,
                                      const char* signature) {
  jvalue noArgs[1] = {};
  return callCompanion(env, className, method, signature, noArgs);
}

std::unique_ptr<JsonObjectRef> buildParentProcessInfo(JNIEnv* env, const RowCommand& zygoteVersion,
                                                      RowOutputs& outputs) {
  std::string parentId = parentPidText();
  std::string parentName = readProcessCmdline(parentId);
  std::unique_ptr<JsonObjectRef> info = newJsonObjectRef(env);
  if (!info) return nullptr;
  putString(env, "z_version", runRowCommand(zygoteVersion, outputs), *info);
  putString(env, "id", parentId, *info);
  putString(env, "name", parentName, *info);
  return info;
}

}  // namespace quillmar
