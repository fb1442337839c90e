# Installation and release archives.  On Windows the archive holds Tarnu.exe,
# the README and the licence side by side; elsewhere the usual tree (bin,
# man page, documentation, bash completion) as a .tar.gz and a .deb.
if(WIN32)
  install(TARGETS Tarnu RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  include(GNUInstallDirs)
  install(TARGETS Tarnu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/Tarnu.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnu)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/Tarnu.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME Tarnu)
endif()

set(CPACK_PACKAGE_NAME Tarnu)
set(CPACK_PACKAGE_VENDOR Halvex)
set(CPACK_PACKAGE_CONTACT "Halvex <tarnu@halvex.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write out the data the system holds buffered for a volume")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME Tarnu-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME Tarnu-${PROJECT_VERSION}-win32)
  endif()
else()
  # The static build makes the release archive, which runs on any
  # distribution; the Debian package links to the system's C library.
  if(TARNU_STATIC)
    set(CPACK_GENERATOR TGZ)
  else()
    set(CPACK_GENERATOR TGZ DEB)
  endif()
  set(CPACK_PACKAGE_FILE_NAME Tarnu-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
  # The .deb installs under /usr; the .tar.gz keeps a tree of its own.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/TarnuCPackGenerators.cmake)
  set(CPACK_DEBIAN_PACKAGE_NAME tarnu)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Tarnu makes the kernel write out what it holds buffered for one volume or
device that the user names (a mount point, any file or directory on it, a
block device, or a drive letter), or for every lettered volume.  It uses
syncfs and fsync, reports every failure with the kernel's reason, and ends
with a status that tells at which step a flush failed.  Run it before
pulling a drive, in backup and snapshot scripts, or after a big copy.")
endif()
include(CPack)
