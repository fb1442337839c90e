/* libstdc++'s headers, configured for glibc, ask which glibc they are built
   against; with musl there is none to ask. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
