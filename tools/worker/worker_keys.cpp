#include "tools/worker/worker_keys.h"

#include <cstdio>

namespace quillmar {
namespace {

// The folder a key file lies in names its pair, as quillmar-keygen lays them out.
std::string pairName(const std::string& keyPath) {
  const std::size_t slash = keyPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return keyPath;
  const std::size_t before = keyPath.rfind('/', slash - 1);
  return keyPath.substr(before == std::string::npos ? 0 : before + 1,
                        slash - (before == std::string::npos ? 0 : before + 1));
}

}  // namespace

bool isKeyOption(const std::string& name, bool* takesValue) {
  *takesValue = name == "--key" || name == "--iv-file";
  return *takesValue || name == "--dev";
}

bool applyKeyOption(const std::string& name, const std::string& value, KeyOptions* keys,
                    std::string* error) {
  if (name == "--dev") {
    keys->dev = true;
    return true;
  }
  if (value.empty()) {
    *error = name + " needs a value";
    return false;
  }
  std::string& path = name == "--key" ? keys->keyPath : keys->ivPath;
  if (!path.empty()) {
    *error = name + " given twice";
    return false;
  }
  path = value;
  return true;
}

bool keyOptionsComplete(const KeyOptions& options, std::string* error) {
  const bool given = !options.keyPath.empty() || !options.ivPath.empty();
  if (options.dev && given) {
    *error = "--dev and --key/--iv-file exclude each other";
    return false;
  }
  if (!options.dev && (options.keyPath.empty() || options.ivPath.empty())) {
    *error = "--key and --iv-file are required (or --dev for the development key)";
    return false;
  }
  return true;
}

std::unique_ptr<WorkerKeys> loadWorkerKeys(const KeyOptions& options, std::string* error) {
  std::string keyPath = options.keyPath;
  std::string ivPath = options.ivPath;
  if (options.dev) {
    keyPath = QUILLMAR_WORKER_DEV_KEY_DIR "/private.pem";
    ivPath = QUILLMAR_WORKER_DEV_KEY_DIR "/iv.txt";
    std::fprintf(stderr, "quillmar-open-worker: using the development key %s\n", keyPath.c_str());
  }
  auto keys = std::make_unique<WorkerKeys>();
  keys->opener = PayloadOpener::fromFiles(keyPath, ivPath, OpenLimits(), error);
  if (!keys->opener) return nullptr;
  keys->name = pairName(keyPath);
  return keys;
}

Opened openPayload(const WorkerKeys& keys, std::string_view payload, bool base64) {
  OpenResult result = base64 ? keys.opener->openBase64(payload) : keys.opener->open(payload);
  Opened opened;
  if (!result.ok()) {
    opened.failure = failureName(result.failure);
    return opened;
  }
  opened.document = std::move(result.text);
  opened.keyName = keys.name;
  return opened;
}

}  // namespace quillmar
