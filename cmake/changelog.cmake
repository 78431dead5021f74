# Reads CHANGELOG, in Debian's changelog form: the newest entry's version,
# distribution and time, and every entry as RPM's %changelog takes them.

# The pattern of an entry's first line: its version and distribution.
set(changelog_heading "^palsquares \\(([^)]+)\\) ([A-Za-z-]+);")

# A package's version for an entry's version and distribution: between
# releases the entry is UNRELEASED (as dch makes it), and the version says
# so (1.3.1~unreleased, which sorts before 1.3.1), so that no tree but the
# release's makes packages of the release's name.
function(package_version version distribution variable)
  if(distribution STREQUAL "UNRELEASED")
    string(APPEND version "~unreleased")
  endif()
  set(${variable} "${version}" PARENT_SCOPE)
endfunction()

# Days since 1970-01-01 of a date in the proleptic Gregorian calendar,
# counted as a year that begins in March counts them. Counted here because
# CMake parses no dates, and date -d is GNU's.
function(days_since_1970 year month day variable)
  if(month GREATER 2)
    set(march_year ${year})
    math(EXPR month_from_march "${month} - 3")
  else()
    math(EXPR march_year "${year} - 1")
    math(EXPR month_from_march "${month} + 9")
  endif()
  math(EXPR era "${march_year} / 400")
  math(EXPR year_of_era "${march_year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month_from_march} + 2) / 5 + ${day} - 1")
  math(EXPR days
    "${era} * 146097 + ${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year} - 719468")
  set(${variable} ${days} PARENT_SCOPE)
endfunction()

# The newest entry's version and distribution; configuring stops where its
# first line names none.
function(changelog_newest_version version_variable distribution_variable)
  file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG" headings REGEX "^palsquares \\(")
  list(GET headings 0 heading)
  if(NOT heading MATCHES "${changelog_heading}")
    message(FATAL_ERROR "CHANGELOG: its first line names no version and distribution: ${heading}")
  endif()
  set(${version_variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${distribution_variable} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# The newest entry's time, from its trailer line
# " -- NAME <ADDRESS>  Sun, 20 Dec 2026 12:00:00 +0000": as seconds since
# 1970, for the packages' time stamps, and as YYYY-MM-DD, for the manuals.
function(changelog_newest_time epoch_variable date_variable)
  file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG" trailers REGEX "^ -- ")
  list(GET trailers 0 trailer)
  set(date_pattern "([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])")
  if(NOT trailer MATCHES ">  [A-Z][a-z][a-z], ${date_pattern}$")
    message(FATAL_ERROR "CHANGELOG: no date in its first trailer line: ${trailer}")
  endif()
  set(day "${CMAKE_MATCH_1}")
  set(year "${CMAKE_MATCH_3}")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months "${CMAKE_MATCH_2}" month)
  math(EXPR month "${month} + 1")
  math(EXPR time_of_day "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  math(EXPR zone "(${CMAKE_MATCH_7}1) * (${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  days_since_1970(${year} ${month} ${day} days)
  math(EXPR epoch "${days} * 86400 + ${time_of_day} - ${zone}")
  string(REGEX REPLACE "^([0-9])$" "0\\1" month "${month}")
  string(REGEX REPLACE "^([0-9])$" "0\\1" day "${day}")
  set(${epoch_variable} ${epoch} PARENT_SCOPE)
  set(${date_variable} "${year}-${month}-${day}" PARENT_SCOPE)
endfunction()

# Every entry as RPM's %changelog has it, written to file: each entry's
# date, author and version (an UNRELEASED one's as the package's), then its
# items.
function(changelog_for_rpm file)
  file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG" lines)
  set(rpm_changelog "")
  set(entry "")
  foreach(line IN LISTS lines)
    if(line MATCHES "${changelog_heading}")
      package_version("${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" entry_version)
    elseif(line MATCHES "^  \\* (.*)$")
      string(APPEND entry "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)$")
      string(APPEND entry "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.*)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
      string(APPEND rpm_changelog
        "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5} ${CMAKE_MATCH_1} - ${entry_version}-1\n${entry}\n")
      set(entry "")
    endif()
  endforeach()
  file(WRITE "${file}" "${rpm_changelog}")
endfunction()
