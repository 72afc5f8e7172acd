# The Debian package: `cpack -G DEB` in a build directory makes
# talmerk_<version>_<arch>.deb of what the install puts under /usr, with
# what Debian asks of a package beside it (debian-files.cmake).

set(CPACK_PACKAGE_NAME talmerk)
set(CPACK_PACKAGE_VENDOR "TALMERK developers")
set(CPACK_PACKAGE_CONTACT "TALMERK developers <talmerk@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download:upload ratio of the callers of a ZQ bulletin board")
set(CPACK_PACKAGE_DESCRIPTION
    "TALMERK holds the callers of a ZQ bulletin board to a download:upload
ratio. The host starts talmerk once per call; it reads and rewrites the
caller's record in the host's user file pair USER.CTL/USER.IDX, lowers or
raises his access level and logs what it changed, from several stations
at once. talmerk-admin looks after the user file and shows what a logoff
run would do. The examples of the operator's routine (a nightly script,
its cron.d line and systemd units, a logrotate configuration) are in
/usr/share/doc/talmerk/examples.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install writes the examples with the programs' final paths, so it
# must run with the prefix /usr and DESTDIR pointing at the staging tree.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-files.cmake)
# What that script reads: CPack hands it every CPACK_ variable.
set(CPACK_TALMERK_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_TALMERK_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
include(CPack)
