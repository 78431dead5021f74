# Run by cpack once it has packed, before it copies the package out and
# writes its checksum: packs again what would otherwise carry the builder's
# own settings, so that a package is the same, byte for byte, whoever
# builds it.
#   .tar.gz  CPack's archives list entries in the order the file system
#            lists the staging folder, owned by the builder: GNU tar packs
#            them by name, owned by root, at SOURCE_DATE_EPOCH.
#   .zip     Its entries carry the builder's uid and gid and local times:
#            Info-ZIP's zip packs them by name, without either, in UTC.
#   .deb     The modes of its three ar members are those the umask gave
#            their files: the container is written again with 0644.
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
    fail("cpack: ${ARGN}: ${status}\n${said}")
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
    # An ar archive: a signature, then each member as a 60-byte header
    # (name, time, owner, group, mode in octal, size) and its bytes, padded
    # to an even length. Written here because GNU ar's deterministic mode
    # dates every member 0, where a .deb's members carry its time.
    set(parts "${CPACK_TOPLEVEL_DIRECTORY}/ar-signature")
    file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/ar-signature" "!<arch>\n")
    foreach(member IN ITEMS debian-binary control.tar.gz data.tar.gz)
      set(path "${staged}/${member}")
      if(NOT EXISTS "${path}")
        fail("cpack: no ${member} beside the staged files, to pack the .deb with")
      endif()
      file(SIZE "${path}" size)
      # Each field left-aligned in its width.
      set(header "")
      foreach(pair IN ITEMS "${member}:16" "${epoch}:12" "0:6" "0:6" "100644:8" "${size}:10")
        string(REGEX MATCH "^(.*):([0-9]+)$" _ "${pair}")
        set(value "${CMAKE_MATCH_1}")
        string(LENGTH "${value}" length)
        math(EXPR pad "${CMAKE_MATCH_2} - ${length}")
        string(REPEAT " " ${pad} padding)
        string(APPEND header "${value}${padding}")
      endforeach()
      file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/ar-${member}" "${header}`\n")
      list(APPEND parts "${CPACK_TOPLEVEL_DIRECTORY}/ar-${member}" "${path}")
      math(EXPR odd "${size} % 2")
      if(odd)
        file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/ar-padding" "\n")
        list(APPEND parts "${CPACK_TOPLEVEL_DIRECTORY}/ar-padding")
      endif()
    endforeach()
    run(${CMAKE_COMMAND} -E cat ${parts} OUTPUT_FILE "${package}")
  endif()
endforeach()
