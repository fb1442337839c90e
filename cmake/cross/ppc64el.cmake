# Debian's ppc64el: g++-powerpc64le-linux-gnu, run by qemu-ppc64le (qemu-user).
set(TARNU_CROSS_TRIPLE powerpc64le-linux-gnu)
set(TARNU_CROSS_PROCESSOR ppc64le)
set(TARNU_QEMU qemu-ppc64le)
set(TARNU_CROSS_LOADER ld64.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
