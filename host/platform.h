// The few differences between Android and the host build.
#pragma once

#include <stddef.h>

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#else
// The platform's longest property value and its NUL.
#define PROP_VALUE_MAX 92
#endif

namespace quillmar {

// The longest property value a read gives whole: 91 bytes.
inline constexpr size_t kPropertyValueLimit = PROP_VALUE_MAX - 1;

}  // namespace quillmar

// Both read system properties through readSystemProperty.
#include "host/system_property.h"
