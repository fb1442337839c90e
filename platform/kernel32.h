// The kernel32 operations that the program calls.  On Windows they are the
// real ones; elsewhere a stand-in of our own provides the same names, types
// and constants, so that the program is one code path on every platform.
#ifndef TARNU_PLATFORM_KERNEL32_H
#define TARNU_PLATFORM_KERNEL32_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else

#include <stdint.h>

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef int BOOL;
typedef const char* LPCSTR;
typedef struct SecurityAttributes* LPSECURITY_ATTRIBUTES;  // never dereferenced

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD OPEN_EXISTING = 3u;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001u;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000u;

// What each stand-in means on Linux (platform/linux/):
// - SetErrorMode: there are no error dialogs; with SEM_FAILCRITICALERRORS it
//   ignores SIGPIPE, so that a closed output pipe is reported, not fatal.
// - GetLogicalDrives: C: for the root filesystem, D: to Z: for the other data
//   filesystems in the order of the mount table.
// - CreateFileA: the name after \\.\ is a drive letter or a path; it is
//   opened read-only and non-blocking, whatever the access, sharing and
//   attributes asked for.  The handle is the file descriptor.
// - FlushFileBuffers: syncfs and fsync of what was opened; for a block device
//   the block layer's flush, its filesystem's mount and its own buffers.
// - GetLastError: the errno of the call that failed.
UINT SetErrorMode(UINT mode);
DWORD GetLogicalDrives();
HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
BOOL FlushFileBuffers(HANDLE file);
DWORD GetLastError();

#endif

#endif
