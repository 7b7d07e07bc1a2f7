// System properties, read the same way on Android and on the host.
#pragma once

namespace quillmar {

// Reads the system property `name` into `value`, which holds PROP_VALUE_MAX
// bytes: the value's first kPropertyValueLimit bytes and a NUL, or "" when
// the property is unset. Returns the length read.
int readSystemProperty(const char* name, char* value);

}  // namespace quillmar
