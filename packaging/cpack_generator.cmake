# Read by cpack as it packs with each generator: what one kind of package
# holds that the others do not, and what it cannot be packed without.

# Every package's entries carry SOURCE_DATE_EPOCH as their time, and the
# source's own when it is not set.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PALSQUARES_RELEASE_EPOCH}")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  # Without dpkg-shlibdeps, CPack would pack a .deb with no Depends at all.
  # Found, and runs: one that is there but cannot run leaves Depends out too.
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  if(dpkg_shlibdeps)
    execute_process(COMMAND "${dpkg_shlibdeps}" --version RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT dpkg_shlibdeps OR NOT status EQUAL 0)
    message(FATAL_ERROR "cpack: dpkg-shlibdeps is not installed or cannot run, and without it the .deb would have no "
      "Depends: install dpkg-dev (apt-get install dpkg-dev)")
  endif()
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_PALSQUARES_BINARY_DIR};palsquares;deb-only;/")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_PALSQUARES_BINARY_DIR};palsquares;rpm-only;/")
  set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/palsquares/LICENSE")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_PALSQUARES_BINARY_DIR};palsquares;archive;/")
  # Its folder is installed as the archive's one entry at the top.
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PALSQUARES_ARCHIVE_NAME}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_CHECKSUM SHA256) # palsquares-VERSION-linux-ARCH.tar.gz.sha256, for sha256sum -c
endif()
