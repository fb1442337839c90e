# The static release build for armhf (musl-dev:armhf; cmake/musl-common.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/armhf.cmake)
set(TARNU_MUSL_TRIPLE arm-linux-musleabihf)
include(${CMAKE_CURRENT_LIST_DIR}/../musl-common.cmake)
