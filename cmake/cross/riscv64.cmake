# Debian's riscv64: g++-riscv64-linux-gnu, run by qemu-riscv64 (qemu-user).
set(TARNU_CROSS_TRIPLE riscv64-linux-gnu)
set(TARNU_CROSS_PROCESSOR riscv64)
set(TARNU_QEMU qemu-riscv64)
set(TARNU_CROSS_LOADER ld-linux-riscv64-lp64d.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
