# Installation and release archives.  On Windows the archive holds Tarnu.exe,
# a README for Windows users and the licence side by side; elsewhere the usual
# tree (bin, man page, documentation, bash completion) as a .tar.gz and a .deb.
set(TARNU_CONTACT_EMAIL tarnu@halvex.example)
set(TARNU_CONTACT "Halvex <${TARNU_CONTACT_EMAIL}>")
# The release's date: the day of SOURCE_DATE_EPOCH when it is set (the
# release path sets it from the last commit), else today.
string(TIMESTAMP TARNU_RELEASE_DATE "%Y-%m-%d" UTC)
set(CPACK_PACKAGE_NAME Tarnu)
set(CPACK_PACKAGE_VENDOR Halvex)
set(CPACK_PACKAGE_CONTACT ${TARNU_CONTACT})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write out the data the system holds buffered for a volume")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Packages land in the build tree, whatever folder cpack is run from.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
# The source package is what git tracks, never a build.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME Tarnu-${PROJECT_VERSION}-source)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/" "/\\\\.cache/" "~$")
# Reproducible archives: every member dated SOURCE_DATE_EPOCH when it is set.
set(CPACK_THREADS 1)

if(WIN32)
  include(cmake/TarnuWindowsPackaging.cmake)
else()
  include(GNUInstallDirs)
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tarnu)

  # The man page carries the project's version and release date, and is
  # installed compressed, as Debian policy asks.
  configure_file(${PROJECT_SOURCE_DIR}/docs/Tarnu.1.in ${PROJECT_BINARY_DIR}/Tarnu.1 @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/Tarnu.1.gz
                     COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/Tarnu.1 > ${PROJECT_BINARY_DIR}/Tarnu.1.gz
                     DEPENDS ${PROJECT_BINARY_DIR}/Tarnu.1 VERBATIM)

  # Debian's copyright file (machine-readable, DEP-5) holds the licence's own
  # text, so LICENSE stays its only source.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" license_body "${license_text}")
  string(STRIP "${license_body}" license_body)
  string(REPLACE "\n" "\n " license_body " ${license_body}")
  string(REPLACE "\n \n" "\n .\n" TARNU_LICENSE_BODY "${license_body}")
  configure_file(${PROJECT_SOURCE_DIR}/docs/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
                     COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/debian/changelog
                             > ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/docs/debian/changelog VERBATIM)
  add_custom_target(tarnu_documents ALL
                    DEPENDS ${PROJECT_BINARY_DIR}/Tarnu.1.gz ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)

  # A plain install notes the folders it makes, which the uninstall target
  # takes away again with the files: cmake --build BUILD --target uninstall.
  set(install_dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${doc_dir}
      ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(CODE "set(tarnu_dirs \"${install_dirs}\")\nset(tarnu_build_dir \"${PROJECT_BINARY_DIR}\")"
          COMPONENT program)
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/TarnuRecordDirectories.cmake COMPONENT program)
  add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -P
                                      ${PROJECT_SOURCE_DIR}/cmake/TarnuUninstall.cmake VERBATIM)

  install(TARGETS Tarnu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${PROJECT_BINARY_DIR}/Tarnu.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_dir} COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/Tarnu.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME Tarnu COMPONENT program)
  # The licence: as LICENSE in a plain install and the archive, as Debian's
  # copyright file (with the changelog Debian asks for) in the .deb only.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} COMPONENT licence)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${doc_dir} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarnu COMPONENT debian EXCLUDE_FROM_ALL)

  # One package per generator, made of the components it needs.
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  # The static build makes the release archive, which runs on any
  # distribution; the Debian package links to the system's C library.
  if(TARNU_STATIC)
    set(CPACK_GENERATOR TGZ)
    set(CPACK_PACKAGE_FILE_NAME Tarnu-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR}-static)
  else()
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_PACKAGE_FILE_NAME Tarnu-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
  # Each directory once in the .tar.gz, whatever components share it.
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TarnuTidyArchives.cmake)
  # The .deb installs under /usr; the .tar.gz keeps a tree of its own.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/TarnuCPackGenerators.cmake)
  set(CPACK_DEBIAN_PACKAGE_NAME tarnu)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Tarnu makes the kernel write out what it holds buffered for one volume or
device that the user names (a mount point, any file or directory on it, a
block device, or a drive letter), or for every lettered volume.  It uses
syncfs, fsync and the block layer's flush, reports every failure with the
kernel's reason, and ends with a status that tells at which step a flush
failed.  Run it before pulling a drive, in backup and snapshot scripts, or
after a big copy.")
endif()
include(CPack)
