# Cross-building Tarnu.exe for 64-bit Windows with Debian's MinGW-w64, run
# under Wine for the tests.
set(TARNU_MINGW_TRIPLE x86_64-w64-mingw32)
set(TARNU_WINE_LOADER_NAMES wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
