# Run by cpack once it has installed what it packs into its staging folder,
# before it packs: every folder there is 0755, whatever the builder's umask
# (cpack and the install make the folders above those the install rules
# name with the umask's mode). Files keep the modes install() gave them.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
list(APPEND folders "${CPACK_TEMPORARY_DIRECTORY}")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
