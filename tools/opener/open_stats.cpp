#include "tools/opener/open_stats.h"

#include <cstdio>

namespace quillmar {
namespace {

constexpr const char* kUnreadable = "unreadable";
constexpr const char* kBadDocument = "bad_document";

std::string rateText(std::uint64_t count, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", seconds > 0 ? static_cast<double>(count) / seconds : 0);
  return text;
}

std::string secondsText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

}  // namespace

std::string jsonEscaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

OpenStats::OpenStats(const PayloadOpener& opener) : perKey_(opener.keyCount(), 0) {
  for (std::size_t i = 0; i < opener.keyCount(); ++i) {
    keyNames_.push_back(opener.keyName(i));
    keyFingerprints_.push_back(opener.keyFingerprint(i));
  }
}

void OpenStats::add(const OpenResult& result, std::size_t inputBytes) {
  ++payloads_;
  inputBytes_ += inputBytes;
  ++failures_[static_cast<int>(failureOf(result))];
  if (!result.ok()) return;
  outputBytes_ += result->text.size();
  if (result->keyIndex < perKey_.size()) {
    ++perKey_[result->keyIndex];
  }
}

void OpenStats::addUnreadable() {
  ++payloads_;
  ++unreadable_;
}

void OpenStats::addBadDocument(std::size_t inputBytes) {
  ++payloads_;
  ++badDocuments_;
  inputBytes_ += inputBytes;
}

std::string OpenStats::text(const std::string& prefix, double seconds) const {
  const std::uint64_t opened = failures_[0];
  std::string kinds;
  for (int kind = 1; kind < kOpenFailureCount; ++kind) {
    if (failures_[kind] == 0) continue;
    kinds += (kinds.empty() ? "" : ", ") + std::string(failureId(static_cast<OpenFailure>(kind))) +
             " " + std::to_string(failures_[kind]);
  }
  for (const auto& [id, count] :
       {std::pair{kUnreadable, unreadable_}, std::pair{kBadDocument, badDocuments_}}) {
    if (count != 0)
      kinds += (kinds.empty() ? "" : ", ") + std::string(id) + " " + std::to_string(count);
  }
  std::string keys;
  for (std::size_t i = 0; i < keyNames_.size(); ++i) {
    keys += (i == 0 ? "" : ", ") + keyNames_[i] + " " + std::to_string(perKey_[i]);
  }
  return prefix + "failures: " + std::to_string(payloads_ - opened) + " of " +
         std::to_string(payloads_) + " payloads" + (kinds.empty() ? "" : " (" + kinds + ")") +
         "\n" + prefix + "opened per key: " + keys + "\n" + prefix +
         "payloads per second: " + rateText(payloads_, seconds) + " (" + secondsText(seconds) +
         " s)\n" + prefix + "bytes: " + std::to_string(inputBytes_) + " in, " +
         std::to_string(outputBytes_) + " out\n";
}

std::string OpenStats::json(double seconds) const {
  std::string failures;
  for (int kind = 1; kind < kOpenFailureCount; ++kind) {
    failures += "\"" + std::string(failureId(static_cast<OpenFailure>(kind))) +
                "\":" + std::to_string(failures_[kind]) + ",";
  }
  failures += "\"" + std::string(kUnreadable) + "\":" + std::to_string(unreadable_) + ",\"" +
              kBadDocument + "\":" + std::to_string(badDocuments_);
  std::string keys;
  std::string fingerprints;
  for (std::size_t i = 0; i < keyNames_.size(); ++i) {
    const std::string name = (i == 0 ? "\"" : ",\"") + jsonEscaped(keyNames_[i]) + "\":";
    keys += name + std::to_string(perKey_[i]);
    fingerprints += name + "\"" + keyFingerprints_[i] + "\"";
  }
  return "{\"payloads\":" + std::to_string(payloads_) +
         ",\"opened\":" + std::to_string(failures_[0]) + ",\"failures\":{" + failures +
         "},\"keys\":{" + keys + "},\"key_fingerprints\":{" + fingerprints +
         "},\"seconds\":" + secondsText(seconds) +
         ",\"payloads_per_second\":" + rateText(payloads_, seconds) +
         ",\"input_bytes\":" + std::to_string(inputBytes_) +
         ",\"output_bytes\":" + std::to_string(outputBytes_) + "}\n";
}

}  // namespace quillmar
