# `cpack -G DEB` in a build tree makes zarno_<version>_<architecture>.deb from the installed tree
# (cmake/install.cmake) under /usr. Its Depends come from the shared libraries the binaries
# link, as dpkg-shlibdeps finds them, so the package names exactly what this build needs: the
# distribution's own 64-bit libraries in a native build.
set(CPACK_PACKAGE_NAME zarno)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Zarno developers")
set(CPACK_PACKAGE_CONTACT "Zarno developers <${ZARNO_BUG_REPORT_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music visualiser that animates small integer formulas")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Zarno turns tiny integer formulas, called benes, into moving
pictures that follow the music the desktop plays. Every bene is compiled to
machine code and run for every pixel of every frame on all processor cores.
Benes can be typed, mutated with a click, bred, browsed as live previews and
kept in a library; pictures, animated GIFs, AVI recordings and music videos
can be saved, and benes sent to a second machine.
.
zarno-render renders benes to pictures, animations and videos without a
display.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# No maintainer scripts. CPack would add postinst and postrm scripts that run ldconfig for the
# plug-in below /usr/lib, but ldconfig never looks into lib/zarno, and a package with a postrm
# stays registered after `apt-get remove` until it is purged. Naming control files that do not
# exist turns that off and adds nothing (cpack notes each as a "missing file").
# scripts/test_package.sh checks that a removal leaves no trace.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/no-maintainer-scripts/postinst
                                       ${CMAKE_BINARY_DIR}/no-maintainer-scripts/postrm)
# Without the i386 toolchain's own architecture, dpkg would call the package what the machine is.
if(ZARNO_ARCH STREQUAL "i386")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
# Depends holds only what the binaries link. The sound server they talk to is another
# process, and the picture runs on silence without one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")

include(CPack)
