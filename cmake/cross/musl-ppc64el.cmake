# The static release build for ppc64el (musl-dev:ppc64el; cmake/musl-common.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/ppc64el.cmake)
set(TARNU_MUSL_TRIPLE powerpc64le-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/../musl-common.cmake)
