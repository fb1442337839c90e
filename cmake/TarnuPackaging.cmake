# Installation and release archives.  On Windows the archive holds Tarnu.exe,
# a README for Windows users and the licence side by side; elsewhere the usual
# tree (bin, man pages, documentation, bash completion) as a .tar.gz.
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
  set(man_dir ${CMAKE_INSTALL_MANDIR}/man1)
  set(completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  # zsh's folder for completions that packages install differs: Debian's zsh
  # reads vendor-completions, upstream's and Fedora's site-functions.
  set(TARNU_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
      CACHE STRING "where the zsh completion is installed, below the prefix")
  set(zsh_completion_dir ${TARNU_ZSH_COMPLETION_DIR})
  set(fish_completion_dir ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

  # The man pages carry the project's version and release date, and are
  # installed compressed, as distributions ship them.
  set(pages tarnu tarnu-letters tarnu-eject)
  foreach(page ${pages})
    configure_file(${PROJECT_SOURCE_DIR}/docs/${page}.1.in ${PROJECT_BINARY_DIR}/${page}.1 @ONLY)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${page}.1.gz
                       COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/${page}.1 > ${PROJECT_BINARY_DIR}/${page}.1.gz
                       DEPENDS ${PROJECT_BINARY_DIR}/${page}.1 VERBATIM)
    list(APPEND page_files ${PROJECT_BINARY_DIR}/${page}.1.gz)
  endforeach()
  add_custom_target(tarnu_documents ALL DEPENDS ${page_files})

  # The Windows spelling answers too: the command, its man page and its
  # completion are links to the lower-case ones.
  set(links ${PROJECT_BINARY_DIR}/links)
  file(MAKE_DIRECTORY ${links}/bin ${links}/man ${links}/completions)
  file(CREATE_LINK tarnu ${links}/bin/Tarnu SYMBOLIC)
  file(CREATE_LINK tarnu.1.gz ${links}/man/Tarnu.1.gz SYMBOLIC)
  file(CREATE_LINK tarnu ${links}/completions/Tarnu SYMBOLIC)
  file(CREATE_LINK tarnu ${links}/completions/tarnu-letters SYMBOLIC)
  file(CREATE_LINK tarnu ${links}/completions/tarnu-eject SYMBOLIC)
  # fish loads a command's completions from the file of its name.
  file(MAKE_DIRECTORY ${links}/fish)
  foreach(command Tarnu tarnu-letters tarnu-eject)
    file(CREATE_LINK tarnu.fish ${links}/fish/${command}.fish SYMBOLIC)
  endforeach()

  # A plain install notes the folders it makes, which the uninstall target
  # takes away again with the files: cmake --build BUILD --target uninstall.
  set(install_dirs ${CMAKE_INSTALL_BINDIR} ${man_dir} ${doc_dir}/docs ${completion_dir} ${zsh_completion_dir}
                   ${fish_completion_dir})
  install(CODE "set(tarnu_dirs \"${install_dirs}\")\nset(tarnu_build_dir \"${PROJECT_BINARY_DIR}\")"
          COMPONENT program)
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/TarnuRecordDirectories.cmake COMPONENT program)
  add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -P
                                      ${PROJECT_SOURCE_DIR}/cmake/TarnuUninstall.cmake VERBATIM)

  install(TARGETS Tarnu tarnu-letters tarnu-eject RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${links}/bin/Tarnu DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${page_files} ${links}/man/Tarnu.1.gz DESTINATION ${man_dir} COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS.md DESTINATION ${doc_dir}
          COMPONENT program)
  # The pages the README links to, where its links find them.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/linux.md ${PROJECT_SOURCE_DIR}/docs/windows.md
                ${PROJECT_SOURCE_DIR}/docs/releases.md ${PROJECT_SOURCE_DIR}/docs/testing.md
          DESTINATION ${doc_dir}/docs COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/tarnu.bash-completion DESTINATION ${completion_dir} RENAME tarnu
          COMPONENT program)
  install(FILES ${links}/completions/Tarnu ${links}/completions/tarnu-letters ${links}/completions/tarnu-eject DESTINATION ${completion_dir}
          COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/tarnu.zsh-completion DESTINATION ${zsh_completion_dir} RENAME _tarnu
          COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/tarnu.fish-completion DESTINATION ${fish_completion_dir}
          RENAME tarnu.fish COMPONENT program)
  install(FILES ${links}/fish/Tarnu.fish ${links}/fish/tarnu-letters.fish ${links}/fish/tarnu-eject.fish
          DESTINATION ${fish_completion_dir} COMPONENT program)
  # The licence beside the program in a plain install and the archives; a
  # distribution's package carries it its own way (Debian's copyright file,
  # RPM's %license) and leaves this component out.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} COMPONENT licence)

  # The archives; the Debian package is made from the source package in
  # debian/, and the RPM from its build recipe.  The static build makes the archive
  # that runs on any distribution; the other links to the system's C library.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL program licence)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  if(TARNU_STATIC)
    set(CPACK_PACKAGE_FILE_NAME Tarnu-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR}-static)
  else()
    set(CPACK_PACKAGE_FILE_NAME Tarnu-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
  # Each directory once in the .tar.gz, whatever components share it.
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TarnuTidyArchives.cmake)
endif()
include(CPack)
