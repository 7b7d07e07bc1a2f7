// The texts that the worker and its Redis scripts must agree on: the fields
// of the records, what a read says of an entry, what a commit does with a
// record, and the evidence of a replay. Each is defined here once; a script
// takes those it writes or matches through ARGV, in the order its opening
// comment lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// The fields of the records in the streams.
inline constexpr std::string_view kIdField = "id";
inline constexpr std::string_view kPayloadField = "payload";
inline constexpr std::string_view kOriginalIdField = "original_id";
inline constexpr std::string_view kKindField = "kind";
inline constexpr std::string_view kReasonField = "reason";
// Where dead letters written before they had a kind named their failure.
inline constexpr std::string_view kFailureField = "failure";
inline constexpr std::string_view kDocumentField = "document";
inline constexpr std::string_view kKeyField = "key";
inline constexpr std::string_view kMatchedField = "matched";
inline constexpr std::string_view kAssessmentField = "assessment";
inline constexpr std::string_view kMatchedYes = "1";
inline constexpr std::string_view kMatchedNo = "0";

// What the read script says of each entry it hands over.
inline constexpr std::string_view kPayloadState = "payload";
inline constexpr std::string_view kDeletedState = "deleted";  // trimmed while pending
inline constexpr std::string_view kMissingState = "missing";  // no payload field

// What the commit script does with each record.
inline constexpr std::string_view kOutputAction = "output";      // a document
inline constexpr std::string_view kAssessedAction = "assessed";  // a document with its assessment
inline constexpr std::string_view kDeadAction = "dead";          // a dead letter
inline constexpr std::string_view kAckAction = "ack";            // nothing to write

// The replayed signal's evidence that the commit writes: the same sealed
// bytes were committed before (the entry ID follows), or the attestation's
// challenge could not be taken.
inline constexpr std::string_view kSamePayloadEvidence = "payload: the same sealed bytes as entry ";
inline constexpr std::string_view kChallengeTakenEvidence =
    "attestation: the challenge was not issued, expired or was answered before";

// The texts each script takes after its other arguments, in its order.
std::vector<std::string> readScriptTexts();
// replayedMatches: a document the commit marks replayed matches --fail-on.
std::vector<std::string> commitScriptTexts(bool replayedMatches);
std::vector<std::string> replayScriptTexts();

}  // namespace quillmar
