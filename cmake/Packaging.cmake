# The Debian package: `cpack -G DEB` in the build folder (see tools/package).
# Its dependencies are the libraries the binary links, turned into Debian
# packages by dpkg-shlibdeps. Plugins are opened with dlopen, which
# dpkg-shlibdeps cannot see, so any package that only brings plugins would
# have to be added by hand; none is needed on Debian 12: the xcb (and
# offscreen) platform plugins ship in libqt6gui6, which the binary links, the
# icon is drawn with QtSvg itself rather than through an image or icon-engine
# plugin, and the TLS backend that a pop3s:// check opens
# (plugins/tls/libqopensslbackend.so) ships in libqt6network6, which depends
# on libssl3. A test checks that the packages holding the xcb plugin and the
# TLS backend stay among the dependencies.
set(PELLOMAR_PACKAGE_MAINTAINER "The Pellomar developers <developers@pellomar.org>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellomar)
set(CPACK_PACKAGE_VENDOR "The Pellomar developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [[
A desktop mail reader with one window: type a server, a user name and a
password, and the messages waiting on the POP3 server are listed with their
sender, subject, date and size; pick one to read its body. It never deletes
a message on the server, never sends mail and keeps no settings.]])
# Stripped as Debian's own packages are; a sanitizer build keeps its symbols,
# so that a finding in the packaged program names its line.
if(NOT PELLOMAR_SANITIZE)
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELLOMAR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a library, so shlibdeps cannot see it: the authorities that pop3s://
# servers' certificates are verified against. Without it every encrypted
# check ends with "unknown issuer".
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
include(CPack)
