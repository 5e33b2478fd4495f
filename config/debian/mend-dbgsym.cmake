# Run by CPack once the packages are built (CPACK_POST_BUILD_SCRIPTS): puts
# the debug-symbols package in the shape a distribution expects.
#
# - CPack writes that package's checksums (DEBIAN/md5sums) with the absolute
#   paths of its staging folder; dpkg wants paths relative to the root.
# - Its documentation folder is a link to the main package's (on which it
#   depends at the same version), as Debian's own debug packages do.
find_program(_dpkg_deb dpkg-deb REQUIRED)
foreach(_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _package MATCHES "\\.ddeb$")
    continue()
  endif()
  set(_root "${_package}.tree")
  file(REMOVE_RECURSE "${_root}")
  execute_process(COMMAND "${_dpkg_deb}" --raw-extract "${_package}" "${_root}"
                  RESULT_VARIABLE _rc COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${_dpkg_deb}" --field "${_package}" Package Depends
                  OUTPUT_VARIABLE _fields COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "Package: ([^\n]+)" _ "${_fields}")
  set(_name "${CMAKE_MATCH_1}")
  string(REGEX MATCH "Depends: ([^ \n]+)" _ "${_fields}")
  set(_main "${CMAKE_MATCH_1}")

  file(MAKE_DIRECTORY "${_root}/usr/share/doc")
  file(CREATE_LINK "${_main}" "${_root}/usr/share/doc/${_name}" SYMBOLIC)

  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_root}" "${_root}/usr/*")
  list(SORT _files)
  set(_sums "")
  foreach(_file IN LISTS _files)
    if(IS_SYMLINK "${_root}/${_file}")
      continue()
    endif()
    file(MD5 "${_root}/${_file}" _md5)
    string(APPEND _sums "${_md5}  ${_file}\n")
  endforeach()
  file(WRITE "${_root}/DEBIAN/md5sums" "${_sums}")

  execute_process(COMMAND "${_dpkg_deb}" --root-owner-group --build "${_root}" "${_package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${_root}")
endforeach()
