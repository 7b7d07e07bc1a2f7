// Marks for the code that runs in the processes a command's start makes.
#pragma once

// The build names the section, and the Android check reads it.
#if !defined(QUILLMAR_CHILD_SECTION)
#error "QUILLMAR_CHILD_SECTION is set by the build"
#endif

#define QUILLMAR_CHILD_QUOTE(name) #name
#define QUILLMAR_CHILD_TEXT(name) QUILLMAR_CHILD_QUOTE(name)

// Code of the command's child until it execs, beside the caller on the
// caller's memory: it makes system calls only, never a call into the C
// library, and sits in a section of its own so that a check of the objects
// finds any call out of it. Without the address sanitizer's marks, which on
// a stack left by exec, never by returning, would stay behind in the
// caller's memory.
#define QUILLMAR_CHILD_CODE              \
  __attribute__((no_sanitize("address"), \
                 section(".text." QUILLMAR_CHILD_TEXT(QUILLMAR_CHILD_SECTION))))

// The child's small helpers, always inlined into the code above (GCC puts
// no inline function in a section that other code shares).
#define QUILLMAR_CHILD_INLINE __attribute__((always_inline, no_sanitize("address")))

// Code of the anchor, which runs as vfork() does while the caller waits.
#define QUILLMAR_ANCHOR_CODE __attribute__((no_sanitize("address")))
