# Run by cpack once it has packed, before it copies the package out and
# writes its checksum: packs again what would otherwise carry the builder's
# own settings, so that a package is the same, byte for byte, whoever
# builds it.
#   .tar.gz  CPack's archives list entries in the order the file system
#            lists the staging folder, owned by the builder: GNU tar packs
#            them by name, owned by root, at SOURCE_DATE_EPOCH.
#   .zip     Its entries carry the builder's uid and gid and local times:
#            Info-ZIP's zip packs them by name, without either, in UTC.
#   .deb     CPack's container carries the modes the umask gave its
#            members: dpkg-deb packs the staged files again, owned by
#            root, at SOURCE_DATE_EPOCH, with the compression CPack was
#            given.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
set(staged "${CPACK_TEMPORARY_DIRECTORY}")

# Fails cpack, saying why. cpack copies out a package, and writes its
# checksum, even where this script fails: the package is removed first, so
# that nothing is left of a pack that failed.
function(fail)
  file(REMOVE ${CPACK_PACKAGE_FILES})
  message(FATAL_ERROR ${ARGN})
endfunction()

# Fails cpack, naming the tool and its package, where a tool is missing.
function(find_packer variable tool package)
  find_program(${variable} ${tool})
  if(NOT ${variable})
    fail("cpack: ${tool} is not installed, and packs the ${CPACK_GENERATOR} package "
      "the same whoever builds it: install ${package} (apt-get install ${package})")
  endif()
endfunction()

# Runs a command, and fails cpack with what it said if it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    fail("cpack: ${command}: ${status}\n${said}")
  endif()
endfunction()

# The staging folder's entries, each folder before what it holds, by name.
function(staged_entries variable)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${staged}" "${staged}/*")
  list(SORT entries)
  set(${variable} "${entries}" PARENT_SCOPE)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(CPACK_GENERATOR STREQUAL "TGZ")
    find_packer(tar tar tar)
    find_packer(gzip gzip gzip)
    file(GLOB top RELATIVE "${staged}" "${staged}/*")
    run(${CMAKE_COMMAND} -E env LC_ALL=C
      "${tar}" -C "${staged}" --sort=name --format=gnu --owner=root:0 --group=root:0 --mtime=@${epoch}
        --no-acls --no-xattrs --no-selinux -cf - -- ${top}
      COMMAND "${gzip}" -9n OUTPUT_FILE "${package}")
  elseif(CPACK_GENERATOR STREQUAL "ZIP")
    find_packer(zip zip zip)
    find_packer(touch touch coreutils)
    # zip takes the names from a list, in its order, and each entry's time
    # from its file, which the UTC time zone makes the same everywhere.
    staged_entries(entries)
    string(REPLACE ";" "\n" names "${entries}\n")
    file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/zip-names" "${names}")
    run("${touch}" -h -d @${epoch} ${entries} WORKING_DIRECTORY "${staged}")
    file(REMOVE "${package}")
    run(${CMAKE_COMMAND} -E env TZ=UTC0 "${zip}" -X -9 -q "${package}" -@
      WORKING_DIRECTORY "${staged}" INPUT_FILE "${CPACK_TOPLEVEL_DIRECTORY}/zip-names")
  elseif(CPACK_GENERATOR STREQUAL "DEB")
    find_packer(dpkg_deb dpkg-deb dpkg)
    find_packer(touch touch coreutils)
    # dpkg-deb packs the staged files and CPack's control files, with the
    # compression the packager chose for CPack, in a tree of its own form:
    # the files at its top, the control files in DEBIAN.
    set(compression "${CPACK_DEBIAN_COMPRESSION_TYPE}")
    if(compression STREQUAL "")
      set(compression gzip)
    endif()
    if(NOT compression MATCHES "^(gzip|xz|zstd|none)$")
      fail("cpack: dpkg-deb cannot pack a .deb with ${compression}: "
        "set CPACK_DEBIAN_COMPRESSION_TYPE to gzip, xz, zstd or none")
    endif()
    set(root "${CPACK_TOPLEVEL_DIRECTORY}/deb-root")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}/DEBIAN")
    file(GLOB entries RELATIVE "${staged}" "${staged}/*")
    foreach(entry IN LISTS entries)
      if(entry MATCHES "^(control|md5sums|shlibs|triggers|conffiles|preinst|postinst|prerm|postrm)$")
        file(RENAME "${staged}/${entry}" "${root}/DEBIAN/${entry}")
      elseif(NOT entry MATCHES "^(debian-binary|control\\.tar.*|data\\.tar.*)$")
        file(RENAME "${staged}/${entry}" "${root}/${entry}")
      endif()
    endforeach()
    # Its own folders 0755 and the control files 0644, whatever the umask;
    # every entry at the package's time (dpkg-deb lowers later times to
    # SOURCE_DATE_EPOCH, and keeps earlier ones).
    file(CHMOD "${root}" "${root}/DEBIAN" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
    file(GLOB control_files "${root}/DEBIAN/*")
    file(CHMOD ${control_files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
    run("${touch}" -h -d @${epoch} . ${entries} WORKING_DIRECTORY "${root}")
    file(REMOVE "${package}")
    run("${dpkg_deb}" --root-owner-group -Z${compression} --build "${root}" "${package}" OUTPUT_QUIET)
  endif()
endforeach()
