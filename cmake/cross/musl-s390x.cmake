# The static release build for s390x (musl-dev:s390x; cmake/musl-common.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/s390x.cmake)
set(TARNU_MUSL_TRIPLE s390x-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/../musl-common.cmake)
