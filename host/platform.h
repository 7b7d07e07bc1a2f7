// The few differences between Android and the host build.
#pragma once

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#else
// The host build links a stand-in that reads /system/build.prop.
#define PROP_VALUE_MAX 92
extern "C" __attribute__((visibility("hidden"))) int __system_property_get(const char* name,
                                                                           char* value);
#endif
