// The worker's one meeting point with the opener: which keys to load from the
// command line, and opening one payload.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tools/opener/payload_opener.h"

namespace quillmar {

struct KeyOptions {
  std::string keyPath;
  std::string ivPath;
  bool dev = false;  // keys/dev of the source tree, said on standard error
};

// True when name is a key option; then *takesValue says whether it needs one.
bool isKeyOption(const std::string& name, bool* takesValue);
// Applies a key option; false after putting the reason in *error.
bool applyKeyOption(const std::string& name, const std::string& value, KeyOptions* keys,
                    std::string* error);

struct WorkerKeys {
  std::unique_ptr<PayloadOpener> opener;
  std::string name;  // the key pair that opens what this worker opens
};

// False when the options name no key, after saying what is missing in *error.
bool keyOptionsComplete(const KeyOptions& options, std::string* error);

// Null after saying why in *error.
std::unique_ptr<WorkerKeys> loadWorkerKeys(const KeyOptions& options, std::string* error);

struct Opened {
  std::string document;  // when failure is empty
  std::string failure;   // the failure kind, for the dead-letter record
  std::string keyName;   // the pair that opened it
};

Opened openPayload(const WorkerKeys& keys, std::string_view payload, bool base64);

}  // namespace quillmar
