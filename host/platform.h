// The few differences between Android and the host build.
#pragma once

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#else
// The platform's longest property value and its NUL.
#define PROP_VALUE_MAX 92
#endif

// Both read system properties through readSystemProperty.
#include "host/system_property.h"
