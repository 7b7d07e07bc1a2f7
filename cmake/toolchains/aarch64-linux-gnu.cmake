# 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; tests run under
# qemu-aarch64-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUILLMAR_CROSS_TRIPLE aarch64-linux-gnu)
set(QUILLMAR_QEMU qemu-aarch64-static)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
