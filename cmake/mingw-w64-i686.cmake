# Cross-building Tarnu.exe for 32-bit Windows with Debian's MinGW-w64, run
# under Wine (wine32) for the tests.
set(TARNU_MINGW_TRIPLE i686-w64-mingw32)
set(TARNU_WINE_LOADER_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
