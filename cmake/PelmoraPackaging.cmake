# A Debian package of the installed tree: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME pelmora)
set(CPACK_PACKAGE_VENDOR Varnholt)
set(CPACK_PACKAGE_CONTACT "Pelmora <pelmora@example.org>")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "A small audio-CD player that lives entirely in the notification area. It has\n"
  "no main window: a left click on its tray icon opens the player commands, a\n"
  "right click opens shutdown, reboot, log-off, the properties dialog and quit.\n"
  "It plays real discs digitally and BIN/CUE disc images, through PulseAudio or\n"
  "ALSA.")
# Installed with DESTDIR under the prefix /usr, so that the install rules see /usr and put the
# autostart entry into /etc/xdg/autostart.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the shared-library scan does not see them: the X11 platform plugin, the
# sound libraries (opened with the first output), and a font with Japanese glyphs for the dialog
# and menus.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
# The package that holds a library here, by its file name (the name differs between releases).
function(pelmora_depend_on_library soname)
  execute_process(COMMAND dpkg-query -S "*/${soname}" OUTPUT_VARIABLE owners ERROR_QUIET
                  RESULT_VARIABLE failed)
  if(NOT failed AND owners MATCHES "^([^:, ]+)")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}" PARENT_SCOPE)
  endif()
endfunction()
if(PELMORA_HAVE_PULSEAUDIO)
  pelmora_depend_on_library(libpulse.so.0)
endif()
if(PELMORA_HAVE_ALSA)
  pelmora_depend_on_library(libasound.so.2)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic | fonts-noto-cjk")
# Files under /etc are the administrator's: an upgrade keeps their edits, and only a purge removes them.
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "/etc/xdg/autostart/pelmora.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# Builds the package and checks it, and installs and removes it in a scratch root. A sanitizer
# build would package its runtime too, so only the plain build is checked.
if(PELMORA_TESTS AND NOT PELMORA_SANITIZE)
  add_test(NAME Package COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/package-test
    ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/tests/packaging/pelmora.files ${PROJECT_VERSION})
  set_tests_properties(Package PROPERTIES TIMEOUT 300)
endif()
