// The C interface over assessDocument. No exception crosses it.
#include "quillmar_assess.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tools/assess/assessment.h"
#include "tools/assess/challenge.h"

struct quillmar_attestation_policy {
  std::unique_ptr<quillmar::AttestationPolicy> policy;
};

namespace {

char* copyText(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

quillmar_assess_status refuse(char** error, const std::string& why) {
  if (error != nullptr) *error = copyText(why);
  return QUILLMAR_ASSESS_BAD_ARGUMENT;
}

}  // namespace

extern "C" {

quillmar_assess_status quillmar_attestation_policy_new(
    const quillmar_attestation_settings* settings, quillmar_attestation_policy** policy,
    char** error) {
  if (policy != nullptr) *policy = nullptr;
  if (error != nullptr) *error = nullptr;
  if (settings == nullptr || policy == nullptr) return refuse(error, "no settings or no policy");
  try {
    quillmar::AttestationSettings s;
    if (settings->roots_file == nullptr || *settings->roots_file == '\0') {
      return refuse(error, "no roots file");
    }
    s.rootsFile = settings->roots_file;
    if (settings->status_file != nullptr) s.statusFile = settings->status_file;
    if (settings->time != 0) s.time = static_cast<std::time_t>(settings->time);
    if (settings->challenge != nullptr) {
      s.challenge =
          std::string(reinterpret_cast<const char*>(settings->challenge), settings->challenge_size);
    }
    for (std::size_t i = 0; i < settings->app_count; ++i) {
      quillmar::AttestationApp app;
      if (settings->apps == nullptr || settings->apps[i] == nullptr ||
          !quillmar::parseAttestationApp(settings->apps[i], &app)) {
        return refuse(error, "app " + std::to_string(i) + " is not PACKAGE:SHA256HEX");
      }
      s.apps.push_back(std::move(app));
    }
    auto loaded = quillmar::AttestationPolicy::load(s);
    if (!loaded) return refuse(error, loaded.error());
    *policy = new quillmar_attestation_policy{std::move(*loaded)};
    return QUILLMAR_ASSESS_OK;
  } catch (...) {
    return QUILLMAR_ASSESS_INTERNAL;
  }
}

void quillmar_attestation_policy_free(quillmar_attestation_policy* policy) { delete policy; }

quillmar_assess_status quillmar_challenge_new(char base64url[QUILLMAR_CHALLENGE_BASE64URL_SIZE],
                                              char hex[QUILLMAR_CHALLENGE_HEX_SIZE]) {
  if (base64url == nullptr || hex == nullptr) return QUILLMAR_ASSESS_BAD_ARGUMENT;
  try {
    quillmar::Challenge challenge;
    if (!quillmar::newChallenge(&challenge)) return QUILLMAR_ASSESS_INTERNAL;
    std::memcpy(base64url, challenge.base64url.c_str(), challenge.base64url.size() + 1);
    std::memcpy(hex, challenge.hex.c_str(), challenge.hex.size() + 1);
    return QUILLMAR_ASSESS_OK;
  } catch (...) {
    return QUILLMAR_ASSESS_INTERNAL;
  }
}

quillmar_assess_status quillmar_assess(const char* document, size_t size,
                                       const quillmar_assess_options* options, char** assessment,
                                       size_t* assessment_size) {
  if (assessment != nullptr) *assessment = nullptr;
  if (assessment_size != nullptr) *assessment_size = 0;
  if ((document == nullptr && size != 0) || assessment == nullptr || assessment_size == nullptr) {
    return QUILLMAR_ASSESS_BAD_ARGUMENT;
  }
  try {
    quillmar::AssessOptions assessOptions;
    if (options != nullptr) {
      assessOptions.replayed = (options->flags & QUILLMAR_ASSESS_REPLAYED) != 0;
      if (options->replay_evidence != nullptr)
        assessOptions.replayEvidence = options->replay_evidence;
      if (options->max_document_bytes != 0) {
        assessOptions.limits.maxBytes = options->max_document_bytes;
      }
      if (options->max_depth != 0) assessOptions.limits.maxDepth = options->max_depth;
      if (options->attestation != nullptr) {
        assessOptions.attestation = options->attestation->policy.get();
      }
    }
    const std::string text = quillmar::assessDocument(
        std::string_view(document == nullptr ? "" : document, size), assessOptions);
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return QUILLMAR_ASSESS_INTERNAL;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    *assessment = copy;
    *assessment_size = text.size();
    return QUILLMAR_ASSESS_OK;
  } catch (...) {
    return QUILLMAR_ASSESS_INTERNAL;
  }
}

}  // extern "C"
