# The uninstall target: removes what this build's install put under DESTDIR
# (from the environment) and PREFIX, as cmake/install_record.cmake recorded
# it in RECORDS, then the folders that install made there, once empty.
# Nothing else is ever removed: no file the record does not name, no folder
# the install did not make, nothing outside the destination.
#
# usage: cmake -D PREFIX=... -D RECORDS=... -P uninstall.cmake
set(destination "$ENV{DESTDIR}${PREFIX}")
string(MD5 key "${destination}")
set(record "${RECORDS}/${key}.txt")
if(NOT EXISTS "${record}")
  message(STATUS "Nothing was installed under ${destination} by this build")
  return()
endif()
message(STATUS "Removing what was installed under ${destination}")
file(STRINGS "${record}" lines)
set(folders "")
foreach(line IN LISTS lines)
  if(line MATCHES "^file (.*)$")
    set(path "$ENV{DESTDIR}${CMAKE_MATCH_1}")
    string(FIND "${CMAKE_MATCH_1}" "${PREFIX}/" at)
    if(at EQUAL 0 AND (EXISTS "${path}" OR IS_SYMLINK "${path}") AND NOT IS_DIRECTORY "${path}")
      message(STATUS "Removing ${path}")
      file(REMOVE "${path}")
    endif()
  elseif(line MATCHES "^folder (.*)$")
    list(APPEND folders "${CMAKE_MATCH_1}")
  endif()
endforeach()
# The deepest first, so that a folder emptied by removing another goes too.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  set(path "$ENV{DESTDIR}${folder}")
  file(GLOB children LIST_DIRECTORIES true "${path}/*" "${path}/.*")
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}" AND NOT children)
    message(STATUS "Removing ${path}/")
    file(REMOVE_RECURSE "${path}")
  endif()
endforeach()
file(REMOVE "${record}")
