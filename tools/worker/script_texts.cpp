#include "tools/worker/script_texts.h"

#include "tools/assess/assessment.h"
#include "tools/assess/attestation.h"
#include "tools/assess/json_reader.h"

namespace quillmar {
namespace {

std::string jsonEscaped(std::string_view text) {
  std::string out;
  appendJsonEscaped(text, &out);
  return out;
}

}  // namespace

std::vector<std::string> readScriptTexts() {
  return {std::string(kIdField),         std::string(kKindField),    std::string(kReasonField),
          std::string(kOriginalIdField), std::string(kPayloadField), std::string(kPayloadState),
          std::string(kDeletedState),    std::string(kMissingState)};
}

std::vector<std::string> commitScriptTexts(bool replayedMatches) {
  const ReplayedMarkTexts& replayed = replayedMarkTexts();
  return {std::string(kIdField),
          std::string(kPayloadField),
          std::string(kMatchedField),
          replayedMatches ? std::string(kMatchedYes) : std::string(),
          std::string(kOutputAction),
          std::string(kAssessedAction),
          std::string(kDeadAction),
          replayed.clear,
          replayed.detectedOpening,
          replayed.detectedClosing,
          replayed.verdictOpening,
          replayed.name,
          jsonEscaped(kSamePayloadEvidence),
          jsonEscaped(kChallengeTakenEvidence),
          challengeOkJson(std::nullopt),
          challengeOkJson(true),
          challengeOkJson(false)};
}

std::vector<std::string> replayScriptTexts() {
  return {std::string(kKindField), std::string(kFailureField), std::string(kPayloadField),
          std::string(kOriginalIdField), std::string(kIdField)};
}

}  // namespace quillmar
