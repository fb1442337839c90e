# The static release build for arm64 (musl-dev:arm64; cmake/musl-common.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/arm64.cmake)
set(TARNU_MUSL_TRIPLE aarch64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/../musl-common.cmake)
