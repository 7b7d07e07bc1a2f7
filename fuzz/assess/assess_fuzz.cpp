// libFuzzer target: any bytes, taken as a document, get an assessment and
// never a crash, leak or hang; the assessment is itself well-formed JSON of
// the fixed form, within its size bound and error cap, the same on a second
// call, and valid only for JSON text. A text that does not read as one
// document gives no signal and no key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "quillmar_assess.h"
#include "tools/assess/assessment.h"
#include "tools/assess/json_reader.h"
#include "tools/assess/signal_rules.h"

namespace {

std::string assessed(const std::uint8_t* data, std::size_t size) {
  char* out = nullptr;
  std::size_t outSize = 0;
  if (quillmar_assess(reinterpret_cast<const char*>(data), size, nullptr, &out, &outSize) !=
      QUILLMAR_ASSESS_OK) {
    std::abort();
  }
  if (out == nullptr || std::strlen(out) != outSize) std::abort();
  std::string text(out, outSize);
  quillmar_free(out);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmar;
  const std::string text = assessed(data, size);
  const AssessOptions defaults;
  if (text.size() > maxAssessmentBytes(defaults.maxErrors)) std::abort();
  JsonDocument assessment;
  if (!assessment.parse(text, JsonLimits())) std::abort();
  const JsonValue* root = assessment.root();
  const JsonValue* valid = assessment.find(root, "schema.valid");
  const JsonValue* errors = assessment.find(root, "schema.errors");
  const JsonValue* signals = assessment.member(root, "signals");
  const JsonValue* unreadable = assessment.member(root, "unreadable_why");
  if (valid == nullptr || errors == nullptr || signals == nullptr || unreadable == nullptr ||
      signals->childCount != kSignalCount) {
    std::abort();
  }
  if (errors->childCount > defaults.maxErrors + 1) std::abort();
  const bool readable = unreadable->type == JsonType::kNull;
  if (!readable && (valid->type == JsonType::kTrue || errors->childCount == 0 ||
                    assessment.find(root, "device_key.stable")->type != JsonType::kNull)) {
    std::abort();
  }
  for (const JsonValue* signal = assessment.firstChild(*signals); signal != nullptr;
       signal = assessment.nextSibling(*signal)) {
    const JsonValue* detected = assessment.member(signal, "detected");
    const JsonValue* evidence = assessment.member(signal, "evidence");
    const JsonValue* state = assessment.member(signal, "state");
    if (detected == nullptr || evidence == nullptr || state == nullptr) std::abort();
    // Detected exactly in the detected state, evidence with it, and a why
    // exactly in the unknown state; in a text that does not read as one
    // document, no detection (the caller gives no replay here) and every
    // signal but the replay unknown.
    if ((detected->type == JsonType::kTrue) != (state->text == "detected")) std::abort();
    if (detected->type == JsonType::kTrue && evidence->childCount == 0) std::abort();
    if ((assessment.member(signal, "why") != nullptr) != (state->text == "unknown")) std::abort();
    if (!readable && detected->type == JsonType::kTrue) std::abort();
    if (!readable && signal->key != "replayed" && state->text != "unknown") std::abort();
  }
  if (assessment.member(root, "verdict") == nullptr ||
      assessment.member(root, "coverage") == nullptr) {
    std::abort();
  }
  JsonDocument input;
  const bool parses =
      input.parse(std::string_view(reinterpret_cast<const char*>(data), size), JsonLimits());
  if (valid->type == JsonType::kTrue && !parses) std::abort();
  if (assessed(data, size) != text) std::abort();
  return 0;
}
