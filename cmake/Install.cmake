# Install rules and the Debian package. The program keeps finding its files as it always did
# (state and catalogues below the storage directory it is given); murmel-popup is what gives it
# one, the user's data directory, and links the installed catalogues there.
include(GNUInstallDirs)

set(MURMEL_DESKTOP_ID org.murmel.Murmel)
set(MURMEL_RELEASE_DATE 2026-12-22)
set(MURMEL_HOMEPAGE "https://murmel.example" CACHE STRING
    "Where the project is published; the AppStream screenshots are read below it")
set(MURMEL_PACKAGE_MAINTAINER "murmel maintainers <maintainers@users.noreply.c-seed-40a02f0e.example>"
    CACHE STRING "Maintainer field of the Debian package")

install(TARGETS murmel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The module is private to the program, so it lies in a folder of its own below the
# architecture's library folder, whatever the prefix: directly below lib/, Debian's package
# tools would take it for a shared library and run ldconfig for it at every install.
set(MURMEL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT MURMEL_MODULE_DIR MATCHES "/${CMAKE_LIBRARY_ARCHITECTURE}$")
  string(APPEND MURMEL_MODULE_DIR "/${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
string(APPEND MURMEL_MODULE_DIR "/murmel")
install(TARGETS murmel_desktop_module LIBRARY DESTINATION ${MURMEL_MODULE_DIR})
# Relative, so an installation moved with `cmake --install --prefix` keeps finding its module;
# the program looks there by full path (it has no run path).
file(RELATIVE_PATH MURMEL_MODULE_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${MURMEL_MODULE_DIR})
set_property(SOURCE src/core/desktop_module.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS "MURMEL_MODULE_FROM_BIN=\"${MURMEL_MODULE_FROM_BIN}\"")

# Relative, so an installation moved with `cmake --install --prefix` keeps working.
file(RELATIVE_PATH MURMEL_DATA_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR})
configure_file(scripts/murmel-popup.in ${CMAKE_BINARY_DIR}/install/murmel-popup @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/install/murmel-popup DESTINATION ${CMAKE_INSTALL_BINDIR})

# `make run` starts the build through the same launcher, from run/ in the build tree: laid out
# as an installation whose program and catalogues are links to the build's own, so its state
# and catalogues are where the installed launcher keeps them.
set(MURMEL_RUN_BIN ${CMAKE_BINARY_DIR}/run/bin)
cmake_path(SET MURMEL_RUN_LOCALES NORMALIZE "${MURMEL_RUN_BIN}/${MURMEL_DATA_FROM_BIN}/murmel/locales")
cmake_path(GET MURMEL_RUN_LOCALES PARENT_PATH _run_data)
file(MAKE_DIRECTORY ${MURMEL_RUN_BIN} ${_run_data})
file(COPY ${CMAKE_BINARY_DIR}/install/murmel-popup DESTINATION ${MURMEL_RUN_BIN}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CREATE_LINK ${CMAKE_BINARY_DIR}/murmel ${MURMEL_RUN_BIN}/murmel SYMBOLIC)
file(CREATE_LINK ${CMAKE_BINARY_DIR}/locales ${MURMEL_RUN_LOCALES} SYMBOLIC)

# Installed to $HOME/.local, the catalogues' folder is where the launcher keeps its link to
# the catalogues of whichever installation started last (the data directory of both is
# ~/.local/share/murmel): a link of an earlier installation there, perhaps one removed since,
# would stop the install, and the folder installed in its place serves the launcher as well.
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/murmel/locales\")
  if(IS_SYMLINK \"\${link}\")
    file(REMOVE \"\${link}\")
  endif()
")
foreach(mo ${MURMEL_MO_FILES})
  get_filename_component(lang ${mo} NAME_WE)
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_DATADIR}/murmel/locales/${lang}/LC_MESSAGES)
endforeach()

# The desktop entry names the launcher by its full path, which is only known once the prefix
# of this installation is (`cmake --install --prefix` may choose another than configure did).
# Written apart for each destination, as installs to two prefixes may run at once.
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/data/${MURMEL_DESKTOP_ID}.desktop.in\" entry)
  set(MURMEL_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/murmel-popup\")
  string(CONFIGURE \"\${entry}\" entry @ONLY)
  string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(desktop_file \"${CMAKE_BINARY_DIR}/install/\${destination}/${MURMEL_DESKTOP_ID}.desktop\")
  file(WRITE \"\${desktop_file}\" \"\${entry}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
       TYPE FILE FILES \"\${desktop_file}\")
")
install(FILES data/${MURMEL_DESKTOP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
configure_file(data/${MURMEL_DESKTOP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/install/${MURMEL_DESKTOP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/${MURMEL_DESKTOP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual pages, the changelog and the copyright file, compressed as Debian wants them
# (the highest level, no name or time stamp in the gzip header).
set(MURMEL_CHANGELOG_DATE "Tue, 22 Dec 2026 12:00:00 +0000")  # MURMEL_RELEASE_DATE as RFC 5322
set(MURMEL_GZIPPED_DOCS)
foreach(doc murmel.1 murmel-popup.1 changelog)
  configure_file(data/doc/${doc}.in ${CMAKE_BINARY_DIR}/install/${doc} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/install/${doc}.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/install/${doc}
    DEPENDS ${CMAKE_BINARY_DIR}/install/${doc} VERBATIM)
  list(APPEND MURMEL_GZIPPED_DOCS ${CMAKE_BINARY_DIR}/install/${doc}.gz)
endforeach()
add_custom_target(murmel_docs ALL DEPENDS ${MURMEL_GZIPPED_DOCS})
install(FILES ${CMAKE_BINARY_DIR}/install/murmel.1.gz ${CMAKE_BINARY_DIR}/install/murmel-popup.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/install/changelog.gz data/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `make package`: a Debian package for /usr whose dependencies dpkg-shlibdeps reads off the
# program. It carries this checkout's storage key like every other build of it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME murmel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MURMEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat with Google's Gemini models in a small popup")
# Lines of at most 80 characters, as Debian's checker asks.
set(CPACK_PACKAGE_DESCRIPTION "A borderless, see-through popup next to the pointer holding a chat
with Google's Gemini models, with answers rendered as Markdown. Started
again, it closes the popup: bind murmel-popup to a key or a panel button.
The conversation and settings are kept in one encrypted file in the
user's data directory.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The web engine loads these as plugins, which no library dependency names: the microphone for
# a spoken question, and playing a recording or an answer read aloud.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-pipewire")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MURMEL_HOMEPAGE}")
# No source package: it would sweep up build trees and the checkout's key file.
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.murmel-storage-key" "/\\\\.git/" "/build")
include(CPack)
