# Flags for the program's own code.  The program uses no C++ library at run
# time: no exceptions, no RTTI, no thread-safe statics, linked by the C
# driver so that libstdc++ is never pulled in.
# 64-bit file offsets on 32-bit Linux too (glibc's i386, armhf): else a
# file past 2 GiB, a disk image say, fails to open or to stat with
# EOVERFLOW.  musl's are 64-bit always.
if(NOT WIN32)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

option(TARNU_WERROR "Treat warnings as errors (the presets turn it on)" OFF)

function(tarnu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TARNU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# What Debian's dpkg-buildflags gives with hardening=+all on Linux: a strong
# stack protector, checked C library calls, position-independent code and a
# read-only relocation table bound at start.  Checked calls need the
# optimiser, and they would only get in the sanitizers' way.
set(TARNU_HARDEN OFF)
if(NOT WIN32 AND NOT TARNU_SANITIZE AND NOT TARNU_BUILD_FUZZ)
  set(TARNU_HARDEN ON)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
endif()

function(tarnu_hardening target)
  if(TARNU_HARDEN)
    target_compile_options(${target} PRIVATE -fstack-protector-strong -Wformat -Werror=format-security
                           $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endif()
endfunction()

function(tarnu_program_code target)
  tarnu_warnings(${target})
  tarnu_hardening(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()
