// The rows of the module's check tables (android/.../checks), as the server
// reads them: which evidence text of which check weighs how much. The rows
// are printed from the Java tables (indicator_rows.inc), never written here.
#pragma once

namespace quillmar {

enum class IndicatorWeight {
  kStrong,
  kWeak,                // of a kind that clean phones show alone: it takes two of it to suspect
  kWeakSuspectedAlone,  // of a kind whose one finding is suspected
  kRetired,             // an older release's indicator that no longer counts
};

struct IndicatorRow {
  const char* object;  // the check object's key under "device"
  const char* check;   // its entry
  const char* shows;   // the evidence after "<check>: ", '*' for any text, any case
  IndicatorWeight weight;
  const char* kind;  // of a weak row
};

inline constexpr IndicatorRow kIndicatorRows[] = {
#include "tools/assess/indicator_rows.inc"
};

}  // namespace quillmar
