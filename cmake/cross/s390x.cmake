# Debian's s390x (64-bit, big-endian): g++-s390x-linux-gnu, run by qemu-s390x (qemu-user).
set(TARNU_CROSS_TRIPLE s390x-linux-gnu)
set(TARNU_CROSS_PROCESSOR s390x)
set(TARNU_QEMU qemu-s390x)
set(TARNU_CROSS_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
