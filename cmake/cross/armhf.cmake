# Debian's armhf (32-bit, ARMv7 with hardware floating point): g++-arm-linux-gnueabihf, run by qemu-arm (qemu-user).
set(TARNU_CROSS_TRIPLE arm-linux-gnueabihf)
set(TARNU_CROSS_PROCESSOR armv7l)
set(TARNU_QEMU qemu-arm)
set(TARNU_CROSS_LOADER ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
