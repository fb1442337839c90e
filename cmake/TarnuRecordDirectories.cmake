# Run by a plain install (cmake --install) before any file is put in place:
# notes which of the folders it is about to fill do not exist yet, so that
# the uninstall target takes away exactly what the install made.  Set by the
# install rule that runs this: tarnu_dirs, tarnu_build_dir.
if(CMAKE_INSTALL_COMPONENT)
  return()  # a package's staging tree (cpack), not an install to keep track of
endif()
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(record "${tarnu_build_dir}/install_directories.txt")
set(created "")
if(EXISTS "${record}")
  file(STRINGS "${record}" created)
endif()
foreach(dir IN LISTS tarnu_dirs)
  set(path "${root}/${dir}")
  while(NOT EXISTS "${path}" AND NOT path STREQUAL root)
    list(APPEND created "${path}")
    get_filename_component(path "${path}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" text)
file(WRITE "${record}" "${text}\n")
