# Shared by the cross toolchain files (cmake/cross/<architecture>.cmake),
# which set TARNU_CROSS_TRIPLE (Debian's cross compilers' prefix),
# TARNU_CROSS_PROCESSOR (what uname -m says there), TARNU_QEMU (the
# qemu-user program that runs it here) and TARNU_CROSS_LOADER (the name of
# the target's dynamic loader).  The tests run under that emulator, which
# starts the target's loader from the cross toolchain's tree (/usr/TRIPLE)
# with that tree's libraries, and the loader the program.  qemu's -L would
# do the same by laying the tree over the whole filesystem, but then "/"
# itself would open the tree; the target's own multiarch C library
# (libc6:ARCH) cannot be installed beside this machine's unless the two are
# the very same version.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TARNU_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${TARNU_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARNU_CROSS_TRIPLE}-g++)
set(TARNU_CROSS_SYSROOT /usr/${TARNU_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${TARNU_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TARNU_QEMU_PROGRAM ${TARNU_QEMU} NO_CMAKE_FIND_ROOT_PATH)
if(TARNU_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNU_QEMU_PROGRAM} ${TARNU_CROSS_SYSROOT}/lib/${TARNU_CROSS_LOADER}
      --library-path ${TARNU_CROSS_SYSROOT}/lib)
endif()
