# Installing and packaging. The version comes from project(), and the date
# of a release from its CHANGELOG entry: the manuals and the packages take
# both from here. What each package generator needs beyond this is set
# when cpack packs, in packaging/cpack_generator.cmake.
include(GNUInstallDirs)

include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)

# The newest CHANGELOG entry names project()'s version, which the packages
# and manuals carry, and their time.
changelog_newest_version(newest_version newest_distribution)
if(NOT newest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG: its newest entry is for ${newest_version}, and project() gives ${PROJECT_VERSION}")
endif()
package_version("${PROJECT_VERSION}" "${newest_distribution}" PALSQUARES_VERSION)
changelog_newest_time(RELEASE_EPOCH RELEASE_DATE)

set(CPACK_PACKAGE_NAME palsquares)
set(CPACK_PACKAGE_VERSION "${PALSQUARES_VERSION}")
set(CPACK_PACKAGE_VENDOR "the palsquares developers")
set(CPACK_PACKAGE_CONTACT "palsquares maintainers <maintainers@palsquares.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the numbers 1 to 1000 whose squares are palindromes")
set(CPACK_PACKAGE_DESCRIPTION "palsquares writes a title line and then one line for each whole number
from 1 to 1000 whose square reads the same in decimal from both ends,
and waits for Enter. Its lines end with CR LF.

A failed write or read stops it with a one-line report and the system's
error code as exit status; Ctrl-C stops it with status 255. The wait
reads nothing past its line, so the rest of the input stays for the
next program.")
set(CPACK_STRIP_FILES ON)
# The time every package's entries carry, where SOURCE_DATE_EPOCH is not
# set when cpack packs: the newest CHANGELOG entry's, so that a release
# rebuilt from its source is the same, byte for byte.
set(CPACK_PALSQUARES_RELEASE_EPOCH "${RELEASE_EPOCH}")
# Folders 0755 in every install and package, whatever the builder's umask;
# files keep install()'s own 0644, and programs 0755. The folders an
# install made are set so after it (cmake/install_record.cmake.in), and
# those of cpack's staging folder before it packs
# (packaging/staged_folder_modes.cmake); the default permissions below ask
# it of the folders the install rules make as well. Then the archives and
# the .deb are packed again, each the same whoever packs it
# (packaging/repack.cmake).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/staged_folder_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/repack.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack_generator.cmake)
set(CPACK_PALSQUARES_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}) # for the file above

# The release archives, .tar.gz and .zip, each hold one folder of their own
# name: palsquares-VERSION-linux-ARCH (ARCH the processor's, or the name a
# cross toolchain file gives it: armhf), palsquares-VERSION-win64 or -win32.
# Only the static program's archive is the release's: one of a program
# linked against the shared C library is named ...-linux-ARCH-dynamic.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(archive_system win64)
  else()
    set(archive_system win32)
  endif()
else()
  if(NOT PALSQUARES_ARCHIVE_PROCESSOR)
    set(PALSQUARES_ARCHIVE_PROCESSOR "${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${PALSQUARES_ARCHIVE_PROCESSOR}" archive_system)
  if(NOT PALSQUARES_STATIC)
    string(APPEND archive_system -dynamic)
  endif()
endif()
set(CPACK_PALSQUARES_ARCHIVE_NAME "${CPACK_PACKAGE_NAME}-${PALSQUARES_VERSION}-${archive_system}")

if(WIN32)
  # A .zip: the .exe, the manual for Windows and the licence, as CR LF text.
  configure_file(man/palsquares-windows.txt.in palsquares.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS palsquares RUNTIME DESTINATION ${CPACK_PALSQUARES_ARCHIVE_NAME})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/palsquares.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
    DESTINATION ${CPACK_PALSQUARES_ARCHIVE_NAME})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PALSQUARES_ARCHIVE_NAME}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

# The manual page and the changelog are installed compressed, without a
# name or a time stamp in the gzip header, so that builds are reproducible.
# Both are compressed where they are, in the build folder, by their names
# alone: no shell and no path that a folder's name could break.
find_program(GZIP gzip REQUIRED)
configure_file(man/palsquares.1.in palsquares.1 @ONLY)
configure_file(CHANGELOG changelog COPYONLY)
set(compressed ${CMAKE_CURRENT_BINARY_DIR}/palsquares.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${compressed}
  COMMAND ${GZIP} -9nkf palsquares.1 changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/palsquares.1 ${CMAKE_CURRENT_BINARY_DIR}/changelog
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(compressed_documents ALL DEPENDS ${compressed})
# Installing after building the program alone needs them too.
add_dependencies(palsquares compressed_documents)

# What cmake --install puts under the prefix, which each install records
# for the uninstall target (cmake/install_record.cmake.in): the files of
# the rules that add themselves here, by their paths under the prefix.
set(PALSQUARES_INSTALLED_FILES "")
set(PALSQUARES_INSTALL_RECORDS "${CMAKE_CURRENT_BINARY_DIR}/install-records")
file(MAKE_DIRECTORY "${PALSQUARES_INSTALL_RECORDS}")
install(CODE "set(palsquares_record_step before)\ninclude(\"${CMAKE_CURRENT_BINARY_DIR}/install_record.cmake\")")

# Installs the program into destination; with no component given, it is
# among what cmake --install puts in place. Stripping leaves the compilers'
# notes in .comment: a stripped install, and so every package, drops them
# too, wherever the program goes.
function(install_program destination)
  install(TARGETS palsquares RUNTIME DESTINATION ${destination} ${ARGN})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/palsquares\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" ${ARGN})
  if(NOT ARGN)
    list(APPEND PALSQUARES_INSTALLED_FILES "${destination}/palsquares")
    set(PALSQUARES_INSTALLED_FILES "${PALSQUARES_INSTALLED_FILES}" PARENT_SCOPE)
  endif()
endfunction()

# Installs files into destination, among what cmake --install puts in place.
function(install_files destination)
  install(FILES ${ARGN} DESTINATION ${destination})
  foreach(file IN LISTS ARGN)
    get_filename_component(name "${file}" NAME)
    list(APPEND PALSQUARES_INSTALLED_FILES "${destination}/${name}")
  endforeach()
  set(PALSQUARES_INSTALLED_FILES "${PALSQUARES_INSTALLED_FILES}" PARENT_SCOPE)
endfunction()

install_program(${CMAKE_INSTALL_BINDIR})
install_files(${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_CURRENT_BINARY_DIR}/palsquares.1.gz)
install_files(${CMAKE_INSTALL_DOCDIR} ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz packaging/copyright)
configure_file(cmake/install_record.cmake.in install_record.cmake @ONLY)
# The lintian overrides mean something only in the .deb: a component of
# their own that cmake --install leaves out and cpack packs into the .deb.
# Their one override, for a program that calls no fortified function, is
# packed only when the program calls none (a sanitizer's build does), since
# lintian fails on an override that no longer holds.
install(CODE "
  execute_process(COMMAND \"${CMAKE_NM}\" -D --undefined-only \"$<TARGET_FILE:palsquares>\"
    OUTPUT_VARIABLE imports COMMAND_ERROR_IS_FATAL ANY)
  if(NOT imports MATCHES \"_chk@\")
    file(INSTALL \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides\"
      DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides\"
      RENAME palsquares PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()" COMPONENT deb-only EXCLUDE_FROM_ALL)
# The .rpm marks the licence as one, where Fedora keeps licences, so that an
# install without documentation keeps it too: a component of its own.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/palsquares
  COMPONENT rpm-only EXCLUDE_FROM_ALL)
# The release archive (.tar.gz) is flat: the program, its manual page, the
# licence, the changelog and the README, in its one folder.
install_program(${CPACK_PALSQUARES_ARCHIVE_NAME} COMPONENT archive EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/palsquares.1 LICENSE CHANGELOG README.md
  DESTINATION ${CPACK_PALSQUARES_ARCHIVE_NAME} COMPONENT archive EXCLUDE_FROM_ALL)
install(CODE "set(palsquares_record_step after)\ninclude(\"${CMAKE_CURRENT_BINARY_DIR}/install_record.cmake\")")
# cmake --build build --target uninstall, with the DESTDIR of the install.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -D "RECORDS=${PALSQUARES_INSTALL_RECORDS}"
    -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/uninstall.cmake"
  VERBATIM)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_CURRENT_BINARY_DIR};${PROJECT_NAME};ALL;/") # .deb and .rpm add theirs

set(CPACK_GENERATOR DEB)
# CPack puts the summary first and indents each line of the description after it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# The .rpm: name-version-release.arch.rpm, installed under /usr and not
# elsewhere, owning only its own files and folder.
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
string(TOUPPER "${first}" first)
set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}") # RPM's summaries start with a capital
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
# No links under /usr/lib/.build-id, a folder every package would share.
# Its build time and its files' times are SOURCE_DATE_EPOCH (see
# packaging/cpack_generator.cmake): rpmbuild only lowers later times to it,
# so every file is set to it, after rpm's own steps after the install (its
# strip rewrites the program, at the time of the build, which is earlier
# where the newest CHANGELOG entry is dated ahead). Its build host is a
# fixed name. So it is the same from any folder, machine and date.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}\n%define _build_id_links none
%define use_source_date_epoch_as_buildtime 1\n%define clamp_mtime_to_source_date_epoch 1
%define __spec_install_post %{?__debug_package:%{__debug_install_post}} %{__arch_install_post} %{__os_install_post} \
find %{buildroot} -print0 | xargs -0 touch -h -d @$SOURCE_DATE_EPOCH
%define _buildhost palsquares.invalid")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/licenses)
# Its %changelog, from CHANGELOG.
changelog_for_rpm("${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog")
set(CPACK_RPM_CHANGELOG_FILE "${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog")

include(CPack)
