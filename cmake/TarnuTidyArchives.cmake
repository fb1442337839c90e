# Run by cpack after it made the packages.  An archive made of several
# components lists each directory they share once per component; this
# writes every .tar.gz again with each entry once, in name order, with the
# modes and dates that cpack gave them and root as the owner.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  set(scratch "${package}.tidy")
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}")
  execute_process(COMMAND tar -xzf "${package}" -C "${scratch}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${package}")
  endif()
  # What lies inside the top folder, not the folder itself: cpack lists
  # none for it, and unpacking dated it now.
  file(GLOB entries RELATIVE "${scratch}" "${scratch}/*/*")
  list(SORT entries)
  execute_process(COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner -cf - ${entries}
                  COMMAND gzip -n -9
                  WORKING_DIRECTORY "${scratch}" OUTPUT_FILE "${package}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot write ${package} again")
  endif()
  file(REMOVE_RECURSE "${scratch}")
endforeach()
