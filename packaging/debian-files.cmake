# Run by CPack on the staging tree before it makes the .deb: what Debian
# asks of a package beside the install. Manual pages gzipped; in
# /usr/share/doc/talmerk the copyright file and changelog.gz (CHANGELOG.md's
# versions in Debian's changelog format, as a native package has it), and
# the installed CHANGELOG.md gzipped; the lintian overrides.

set(_root "${CPACK_TEMPORARY_DIRECTORY}")
set(_doc "${_root}/usr/share/doc/talmerk")

# gzip -9n: the most compression and no time stamp, as Debian wants.
function(talmerk_gzip path)
  execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gzip ${path} failed: ${_status}")
  endif()
endfunction()

# "Mon, 04 Jan 2027 00:00:00 +0000" of a date "2027-01-04": the day of the
# week by Sakamoto's method.
function(talmerk_rfc2822 date out)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${date}")
  set(_y ${CMAKE_MATCH_1})
  math(EXPR _m "${CMAKE_MATCH_2} + 0")
  math(EXPR _d "${CMAKE_MATCH_3} + 0")
  set(_t 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR _i "${_m} - 1")
  list(GET _t ${_i} _ti)
  if(_m LESS 3)
    math(EXPR _y "${_y} - 1")
  endif()
  math(EXPR _w "(${_y} + ${_y} / 4 - ${_y} / 100 + ${_y} / 400 + ${_ti} + ${_d}) % 7")
  set(_days Sun Mon Tue Wed Thu Fri Sat)
  set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET _days ${_w} _day)
  list(GET _months ${_i} _month)
  set(${out} "${_day}, ${CMAKE_MATCH_3} ${_month} ${CMAKE_MATCH_1} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# One Debian changelog entry per "## [VERSION] - DATE" of CHANGELOG.md: its
# bullets, and a count of its rows of changes for scripts.
function(talmerk_debian_changelog out)
  file(STRINGS "${CPACK_TALMERK_SOURCE_DIR}/CHANGELOG.md" _lines)
  set(_text "")
  set(_entry "")
  set(_rows 0)
  set(_trailer "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^## \\[([^]]+)\\] - ([0-9-]+)$")
      if(NOT _trailer STREQUAL "")
        talmerk_changelog_close()
      endif()
      talmerk_rfc2822("${CMAKE_MATCH_2}" _when)
      set(_entry "talmerk (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
      set(_trailer "\n -- ${CPACK_PACKAGE_CONTACT}  ${_when}\n")
      set(_rows 0)
    elseif(_trailer STREQUAL "")
    elseif(_line MATCHES "^- (.*)$")
      string(APPEND _entry "  * ${CMAKE_MATCH_1}\n")
    elseif(_line MATCHES "^  (.*)$")
      string(APPEND _entry "    ${CMAKE_MATCH_1}\n")
    elseif(_line MATCHES "^\\| " AND NOT _line MATCHES "^\\| What \\|")
      math(EXPR _rows "${_rows} + 1")
    endif()
  endforeach()
  talmerk_changelog_close()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

# Ends the entry being read: its count of rows, its trailer, a blank line
# between entries.
macro(talmerk_changelog_close)
  if(_rows GREATER 0)
    string(APPEND _entry "  * ${_rows} changes of an output or exit status that a script may read,\n"
                         "    each with the old and the new behaviour: see CHANGELOG.md.gz.\n")
  endif()
  if(NOT _text STREQUAL "")
    string(APPEND _text "\n")
  endif()
  string(APPEND _text "${_entry}${_trailer}")
endmacro()

file(GLOB _pages "${_root}/usr/share/man/man*/*.[1-9]")
foreach(_page IN LISTS _pages)
  talmerk_gzip("${_page}")
endforeach()

file(MAKE_DIRECTORY "${_doc}")
file(COPY "${CPACK_TALMERK_PACKAGING_DIR}/copyright" DESTINATION "${_doc}")
talmerk_debian_changelog(_changelog)
file(WRITE "${_doc}/changelog" "${_changelog}")
talmerk_gzip("${_doc}/changelog")
talmerk_gzip("${_doc}/CHANGELOG.md")

set(_overrides "${_root}/usr/share/lintian/overrides")
file(MAKE_DIRECTORY "${_overrides}")
configure_file("${CPACK_TALMERK_PACKAGING_DIR}/lintian-overrides" "${_overrides}/talmerk" COPYONLY)
