# 32-bit ARM Linux (ARMv7, hard float) with Debian's g++-arm-linux-gnueabihf;
# tests run under qemu-arm-static. long, size_t and time_t are 32 bits here,
# and char is unsigned.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUILLMAR_CROSS_TRIPLE arm-linux-gnueabihf)
set(QUILLMAR_QEMU qemu-arm-static)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
