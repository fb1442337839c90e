# Debian's i386 (32-bit x86): g++-i686-linux-gnu, run by qemu-i386 (qemu-user).
set(TARNU_CROSS_TRIPLE i686-linux-gnu)
set(TARNU_CROSS_PROCESSOR i686)
set(TARNU_QEMU qemu-i386)
set(TARNU_CROSS_LOADER ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
