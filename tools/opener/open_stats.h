// What a run of quillmar-open opened: counts per failure kind and per key
// pair, the rate, and the bytes in and out; printed at the end with --stats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/opener/payload_opener.h"

namespace quillmar {

class OpenStats {
 public:
  explicit OpenStats(const PayloadOpener& opener);

  void add(const OpenResult& result, std::size_t inputBytes);
  // An input that could not be read: counted as its own kind, "unreadable".
  void addUnreadable();
  // A --jsonl document that cannot be printed as a JSON line: its own kind,
  // "bad_document".
  void addBadDocument(std::size_t inputBytes);

  // One line each, every line starting with `prefix`.
  std::string text(const std::string& prefix, double seconds) const;
  // One JSON object on one line.
  std::string json(double seconds) const;

 private:
  std::vector<std::string> keyNames_;
  std::vector<std::string> keyFingerprints_;
  std::vector<std::uint64_t> perKey_;
  std::uint64_t failures_[kOpenFailureCount] = {};
  std::uint64_t unreadable_ = 0;
  std::uint64_t badDocuments_ = 0;
  std::uint64_t payloads_ = 0;
  std::uint64_t inputBytes_ = 0;
  std::uint64_t outputBytes_ = 0;
};

// text between JSON quotes.
std::string jsonEscaped(const std::string& text);

}  // namespace quillmar
