# Debian's arm64: g++-aarch64-linux-gnu, run by qemu-aarch64 (qemu-user).
set(TARNU_CROSS_TRIPLE aarch64-linux-gnu)
set(TARNU_CROSS_PROCESSOR aarch64)
set(TARNU_QEMU qemu-aarch64)
set(TARNU_CROSS_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
