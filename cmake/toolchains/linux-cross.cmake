# Shared part of the Debian cross toolchains: set QUILLMAR_CROSS_TRIPLE and
# QUILLMAR_QEMU, then include this file.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER "${QUILLMAR_CROSS_TRIPLE}-gcc")
set(CMAKE_CXX_COMPILER "${QUILLMAR_CROSS_TRIPLE}-g++")

# Debian's cross packages put the target's C library and libstdc++ here.
set(QUILLMAR_CROSS_SYSROOT "/usr/${QUILLMAR_CROSS_TRIPLE}")

# Target executables (tests, gtest discovery) run under user-mode QEMU, which
# finds the target's dynamic loader and libraries under the sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR "${QUILLMAR_QEMU}" -L "${QUILLMAR_CROSS_SYSROOT}")

# Programs (java, javac) come from the host. Headers and libraries are looked
# for in the sysroot first and then on the host: jni.h is the host JDK's,
# which serves every architecture.
set(CMAKE_FIND_ROOT_PATH "${QUILLMAR_CROSS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
