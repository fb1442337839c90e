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

#include <cstdint>

typedef void* HANDLE;
typedef std::uint32_t DWORD;
typedef unsigned int UINT;
typedef int BOOL;
typedef const char* LPCSTR;
typedef struct SecurityAttributes* LPSECURITY_ATTRIBUTES;  // never dereferenced

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD OPEN_EXISTING = 3u;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001u;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000u;

UINT SetErrorMode(UINT mode);
DWORD GetLogicalDrives();
HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
BOOL FlushFileBuffers(HANDLE file);
DWORD GetLastError();

#endif

#endif
