// The C interface over assessDocument. No exception crosses it.
#include "quillmar_assess.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/assess/assessment.h"

extern "C" {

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
