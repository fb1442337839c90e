# The static release build: the program linked against musl (Debian's
# musl-dev, or musl-dev:ARCH for a foreign architecture) as a static
# position-independent executable, so that it runs on any distribution and
# in a rescue shell and needs no relinkable objects beside it (musl is
# MIT-licensed).  GCC's own driver, the native or the cross one, does the
# work through a specs file of ours made for TARNU_MUSL_TRIPLE: Debian's
# musl-gcc.specs links a static program only without PIE (it knows no
# rcrt1.o).  The program includes only the C library's headers, musl's
# here, and none of libstdc++'s.  The compile flags reach the link as well,
# and with them the specs.
set(TARNU_MUSL_SPECS ${CMAKE_BINARY_DIR}/musl-static-pie.specs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/musl-static-pie.specs.in ${TARNU_MUSL_SPECS} @ONLY)
set(CMAKE_C_FLAGS_INIT "-specs=${TARNU_MUSL_SPECS}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${TARNU_MUSL_SPECS}")
