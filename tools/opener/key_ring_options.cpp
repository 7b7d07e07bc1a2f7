#include "tools/opener/key_ring_options.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quillmar {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDevName = "dev";

// The folders of dir that hold a pair, sorted by name. Names starting with a
// dot are skipped: mounted secrets keep their bookkeeping there.
bool pairFolders(const std::string& dir, std::vector<std::string>* names, std::string* error) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    *error = "--keys " + dir + ": " + ec.message();
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (name.empty() || name[0] == '.' || !it->is_directory(typeError)) continue;
    names->push_back(name);
  }
  if (ec) {
    *error = "--keys " + dir + ": " + ec.message();
    return false;
  }
  if (names->empty()) {
    *error = "--keys " + dir + ": no key folders";
    if (fs::exists(fs::path(dir) / "private.pem", ec)) {
      *error += " (it is a key folder itself: give its parent, or --key and --iv-file)";
    }
    return false;
  }
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace

KeyOptionParse takeKeyRingOption(int argc, char** argv, int* i, KeyRingOptions* options) {
  const std::string arg = argv[*i];
  if (arg == "--dev") {
    options->dev = true;
    return KeyOptionParse::kTaken;
  }
  const std::size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  std::vector<std::string>* values = name == "--key"       ? &options->keyPaths
                                     : name == "--iv-file" ? &options->ivPaths
                                     : name == "--keys"    ? &options->keyDirs
                                                           : nullptr;
  if (values == nullptr) return KeyOptionParse::kNotKeyOption;
  std::string value;
  if (equals != std::string::npos) {
    value = arg.substr(equals + 1);
  } else if (*i + 1 < argc) {
    value = argv[++*i];
  }
  if (value.empty()) return KeyOptionParse::kMissingValue;
  values->push_back(value);
  return KeyOptionParse::kTaken;
}

bool keyRingFiles(const KeyRingOptions& options, std::vector<KeyPairFiles>* pairs,
                  std::string* error, bool* usage) {
  *usage = true;
  if (options.keyPaths.empty() && options.keyDirs.empty() && !options.dev &&
      options.ivPaths.empty()) {
    *error = "no key given: use --key FILE --iv-file FILE, --keys DIR, or --dev";
    return false;
  }
  if (options.keyPaths.size() != options.ivPaths.size()) {
    *error = "each --key needs its --iv-file (" + std::to_string(options.keyPaths.size()) +
             " --key, " + std::to_string(options.ivPaths.size()) + " --iv-file)";
    return false;
  }
  *usage = false;
  for (std::size_t i = 0; i < options.keyPaths.size(); ++i) {
    pairs->push_back({options.keyPaths[i], options.keyPaths[i], options.ivPaths[i]});
  }
  for (const std::string& dir : options.keyDirs) {
    std::vector<std::string> names;
    if (!pairFolders(dir, &names, error)) return false;
    for (const std::string& name : names) {
      const std::string folder = (fs::path(dir) / name).string();
      pairs->push_back({name, folder + "/private.pem", folder + "/iv.txt"});
    }
  }
  if (options.dev) {
    const std::string dir = QUILLMAR_DEV_KEY_DIR;
    pairs->push_back({kDevName, dir + "/private.pem", dir + "/iv.txt"});
  }
  return true;
}

KeyRingLoad loadKeyRing(const KeyRingOptions& options, const OpenLimits& limits,
                        const char* program) {
  KeyRingLoad load;
  std::vector<KeyPairFiles> pairs;
  if (!keyRingFiles(options, &pairs, &load.error, &load.usage)) return load;
  if (options.dev) {
    std::fprintf(stderr,
                 "%s: --dev: using the development keys of the source tree (%s); their private "
                 "key is public, so what they open was never secret\n",
                 program, QUILLMAR_DEV_KEY_DIR);
  }
  load.opener = PayloadOpener::fromKeyFiles(pairs, limits, &load.error);
  return load;
}

}  // namespace quillmar
