# The static release build for i386 (musl-dev:i386; cmake/musl-common.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/i386.cmake)
set(TARNU_MUSL_TRIPLE i386-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/../musl-common.cmake)
