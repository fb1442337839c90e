# The static release build: the program linked against musl (Debian's
# musl-dev) as a static position-independent executable, so that it runs on
# any distribution and in a rescue shell and needs no relinkable objects
# beside it (musl is MIT-licensed).  GCC's own driver does the work, through
# a specs file of ours: Debian's musl-gcc.specs links a static program only
# without PIE (it knows no rcrt1.o).  The program includes only the C
# library's headers, musl's here, and none of libstdc++'s.
# The compile flags reach the link as well, and with them the specs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

set(specs "-specs=${CMAKE_CURRENT_LIST_DIR}/musl-static-pie.specs")
set(CMAKE_C_FLAGS_INIT "${specs}")
set(CMAKE_CXX_FLAGS_INIT "${specs}")
