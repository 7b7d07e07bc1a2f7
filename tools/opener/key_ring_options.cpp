#include "tools/opener/key_ring_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

namespace quillmar {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDevName = "dev";

struct PairFolder {
  std::string name;
  std::string real;  // the folder itself, links resolved
  bool link = false;
};

// A folder entry of dir, or nullopt when the entry is no folder nor a link
// to one; an error for a link to nothing.
Result<std::optional<PairFolder>> readEntry(const std::string& dir,
                                            const fs::directory_entry& entry) {
  std::error_code ec;
  PairFolder folder;
  folder.name = entry.path().filename().string();
  folder.link = entry.is_symlink(ec);
  const fs::file_status target = entry.status(ec);
  if (folder.link && !fs::exists(target)) {
    std::error_code linkError;
    return fail("--keys " + dir + ": " + folder.name + ": a link to nothing (" +
                fs::read_symlink(entry.path(), linkError).string() + ")");
  }
  if (!fs::is_directory(target)) return std::optional<PairFolder>();
  folder.real = fs::canonical(entry.path(), ec).string();
  return std::optional<PairFolder>(std::move(folder));
}

// The folders of dir that hold a pair, sorted by name. Names starting with a
// dot are skipped: mounted secrets keep their bookkeeping there. A link to a
// folder that another entry already names is the same pair: the folder
// itself is kept (or the first link, by name), the others left out with a
// note.
Result<std::vector<std::string>> pairFolders(const std::string& dir,
                                             std::vector<std::string>* notes) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("--keys " + dir + ": " + ec.message());
  std::vector<PairFolder> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    Result<std::optional<PairFolder>> folder = readEntry(dir, *it);
    if (!folder) return fail(folder.error());
    if (*folder) folders.push_back(std::move(**folder));
  }
  if (ec) return fail("--keys " + dir + ": " + ec.message());
  if (folders.empty()) {
    std::string why = "--keys " + dir + ": no key folders";
    if (fs::exists(fs::path(dir) / "private.pem", ec)) {
      why += " (it is a key folder itself: give its parent, or --key and --iv-file)";
    }
    return fail(why);
  }
  std::sort(folders.begin(), folders.end(),
            [](const PairFolder& a, const PairFolder& b) { return a.name < b.name; });
  std::vector<std::string> names;
  std::map<std::string, const PairFolder*> kept;
  for (const PairFolder& folder : folders) {
    const PairFolder*& first = kept[folder.real];
    if (first == nullptr || (first->link && !folder.link)) first = &folder;
  }
  for (const PairFolder& folder : folders) {
    const PairFolder* first = kept[folder.real];
    if (first == &folder) {
      names.push_back(folder.name);
    } else {
      notes->push_back("--keys " + dir + ": " + folder.name + " is a link to the pair " +
                       first->name + "; left out");
    }
  }
  return names;
}

// Two entries of different names for the same two files (--key and a --keys
// folder, say) are one pair: the first is kept and the others left out with
// a note. Files that cannot be looked at are kept, for the loading to report.
void dropRepeatedPairs(std::vector<KeyPairFiles>* pairs, std::vector<std::string>* notes) {
  struct Identity {
    dev_t keyDevice;
    ino_t keyInode;
    dev_t ivDevice;
    ino_t ivInode;
  };
  std::vector<std::pair<Identity, std::string>> seen;
  std::vector<KeyPairFiles> kept;
  for (KeyPairFiles& pair : *pairs) {
    struct stat key;
    struct stat iv;
    if (::stat(pair.keyPath.c_str(), &key) != 0 || ::stat(pair.ivPath.c_str(), &iv) != 0) {
      kept.push_back(std::move(pair));
      continue;
    }
    const Identity identity{key.st_dev, key.st_ino, iv.st_dev, iv.st_ino};
    const std::string* first = nullptr;
    for (const auto& [other, name] : seen) {
      if (other.keyDevice == identity.keyDevice && other.keyInode == identity.keyInode &&
          other.ivDevice == identity.ivDevice && other.ivInode == identity.ivInode) {
        first = &name;
      }
    }
    // The same name twice is a repeated option, which loading refuses.
    if (first != nullptr && *first != pair.name) {
      notes->push_back(pair.name + " is the same pair (the same files) as " + *first +
                       "; left out");
      continue;
    }
    seen.emplace_back(identity, pair.name);
    kept.push_back(std::move(pair));
  }
  pairs->swap(kept);
}

}  // namespace

Result<std::vector<KeyPairFiles>, KeyRingFailure> keyRingFiles(const KeyRingOptions& options,
                                                               std::vector<std::string>* notes) {
  std::vector<std::string> ignoredNotes;
  if (notes == nullptr) notes = &ignoredNotes;
  if (options.keyPaths.empty() && options.keyDirs.empty() && !options.dev &&
      options.ivPaths.empty()) {
    return fail(
        KeyRingFailure{"no key given: use --key FILE --iv-file FILE, --keys DIR, or --dev", true});
  }
  if (options.keyPaths.size() != options.ivPaths.size()) {
    return fail(KeyRingFailure{"each --key needs its --iv-file (" +
                                   std::to_string(options.keyPaths.size()) + " --key, " +
                                   std::to_string(options.ivPaths.size()) + " --iv-file)",
                               true});
  }
  std::vector<KeyPairFiles> pairs;
  for (std::size_t i = 0; i < options.keyPaths.size(); ++i) {
    pairs.push_back({options.keyPaths[i], options.keyPaths[i], options.ivPaths[i]});
  }
  for (const std::string& dir : options.keyDirs) {
    const Result<std::vector<std::string>> names = pairFolders(dir, notes);
    if (!names) return fail(KeyRingFailure{names.error()});
    for (const std::string& name : *names) {
      const std::string folder = (fs::path(dir) / name).string();
      pairs.push_back({name, folder + "/private.pem", folder + "/iv.txt"});
    }
  }
  if (options.dev) {
    const std::string dir = QUILLMAR_DEV_KEY_DIR;
    pairs.push_back({kDevName, dir + "/private.pem", dir + "/iv.txt"});
  }
  dropRepeatedPairs(&pairs, notes);
  return pairs;
}

Result<std::unique_ptr<PayloadOpener>, KeyRingFailure> loadKeyRing(const KeyRingOptions& options,
                                                                   const OpenLimits& limits,
                                                                   const char* program) {
  std::vector<std::string> notes;
  const Result<std::vector<KeyPairFiles>, KeyRingFailure> pairs = keyRingFiles(options, &notes);
  if (!pairs) return fail(pairs.error());
  for (const std::string& note : notes) std::fprintf(stderr, "%s: %s\n", program, note.c_str());
  if (options.dev) {
    std::fprintf(stderr,
                 "%s: --dev: using the development keys of the source tree (%s); their private "
                 "key is public, so what they open was never secret\n",
                 program, QUILLMAR_DEV_KEY_DIR);
  }
  Result<std::unique_ptr<PayloadOpener>> opener = PayloadOpener::fromKeyFiles(*pairs, limits);
  if (!opener) return fail(KeyRingFailure{opener.error()});
  return std::move(*opener);
}

}  // namespace quillmar
