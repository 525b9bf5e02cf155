# The Debian package, made by `make deb` (cpack -G DEB in the build tree) from
# what `cmake --install` installs, under /usr instead of /usr/local.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "Vornet Technologies")
set(CPACK_PACKAGE_CONTACT "Vornet Technologies <packages@vornet.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://vornet.example/vornetcam")
# DESTDIR staging: the install runs with the package's own prefix, which the
# service unit's ExecStart names.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build type keeps debug information for the tests' backtraces; the
# package ships the programs without it.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "webcam still camera that grabs, stamps and uploads pictures
Vornet Cam shows the live image of a webcam and, every few seconds, grabs
one frame. It can brighten the frame, stamp a caption line with the date
and time and a logo in a corner, save it as a JPEG file with time-stamped
archive copies, and publish it over FTP, FTP over TLS, SFTP or WebDAV so
that the published picture is never half-written.
.
It works with V4L2 and PipeWire cameras (libcamera included), keeps
separate settings sets for several cameras, and runs minimised in the tray
or, as vornetcam-service, without a window under a systemd user unit.")
# The libraries the programs link, found by dpkg-shlibdeps; then what they
# load at run time: libcurl for FTP and WebDAV, libssh2 for SFTP, libsecret
# for the desktop keyring, and the GStreamer plugins that read cameras and
# convert their frames.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libcurl4, libssh2-1, libsecret-1-0, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
# PipeWire's cameras, and the caption's Arial substitute and a fall-back face.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-pipewire, fonts-liberation2 | fonts-liberation, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
