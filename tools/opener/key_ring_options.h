// The key options of every command that opens payloads, parsed in one place:
//
//   --key FILE --iv-file FILE   one pair; repeated, the n-th --key goes with
//                               the n-th --iv-file; the pair is named FILE
//   --keys DIR                  one pair per folder of DIR, in the form
//                               quillmar-keygen writes (private.pem, iv.txt),
//                               named after the folder, in name order; a
//                               link to another entry's folder is left out,
//                               a link to nothing is an error
//   --dev                       the development pair of the source tree,
//                               named "dev", with a note on standard error
//
// At least one is required: a server started without its keys must say so
// instead of opening with a key whose private half is public.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/cli/command_line.h"
#include "tools/opener/payload_opener.h"

namespace quillmar {

inline constexpr const char* kKeyRingUsage = "(--key FILE --iv-file FILE)... | --keys DIR | --dev";

struct KeyRingOptions {
  std::vector<std::string> keyPaths;
  std::vector<std::string> ivPaths;
  std::vector<std::string> keyDirs;
  bool dev = false;
};

// The rows of the key options, for the option table of a tool whose options
// hold their KeyRingOptions in `keys`.
template <class Options, KeyRingOptions Options::*Keys>
std::vector<OptionRow<Options>> keyRingRows() {
  return {
      {{"--key", 0, OptionKind::kText, "FILE", 0, 0, nullptr,
        "a private key (PEM), paired with the --iv-file of the same place", nullptr, nullptr, true},
       [](Options& o, const OptionValue& v) { (o.*Keys).keyPaths.push_back(v.text); }},
      {{"--iv-file", 0, OptionKind::kText, "FILE", 0, 0, nullptr,
        "the IV text of the --key of the same place", nullptr, nullptr, true},
       [](Options& o, const OptionValue& v) { (o.*Keys).ivPaths.push_back(v.text); }},
      {{"--keys", 0, OptionKind::kText, "DIR", 0, 0, nullptr,
        "one key pair per folder of DIR (private.pem, iv.txt), in name order", nullptr, nullptr,
        true},
       [](Options& o, const OptionValue& v) { (o.*Keys).keyDirs.push_back(v.text); }},
      {{"--dev", 0, OptionKind::kFlag, nullptr, 0, 0, nullptr,
        "the development key pair of the source tree (never for real payloads)"},
       [](Options& o, const OptionValue&) { (o.*Keys).dev = true; }},
  };
}

// Why the key options gave no ring: the options themselves are wrong (no
// key, an unpaired --key), or a pair did not load.
struct KeyRingFailure {
  std::string why;
  bool usage = false;
};

// The pairs the options name: the --key pairs in order, then each --keys
// folder, then the development pair. *notes gets a line for each link that
// --keys left out as the same pair as another entry.
Result<std::vector<KeyPairFiles>, KeyRingFailure> keyRingFiles(
    const KeyRingOptions& options, std::vector<std::string>* notes = nullptr);

// Loads the ring; `program` prefixes the notes written on standard error
// (--dev, links left out).
Result<std::unique_ptr<PayloadOpener>, KeyRingFailure> loadKeyRing(const KeyRingOptions& options,
                                                                   const OpenLimits& limits,
                                                                   const char* program);

}  // namespace quillmar
