# The Linux install layout and the Debian package: the executable, its web-process extension, a
# desktop entry, the icon in the hicolor theme and AppStream metainfo, all named from app.json.
if(WIN32 OR NOT KW_BUILD_APP)
  return()
endif()
include(GNUInstallDirs)

install(TARGETS kringwijzer RUNTIME DESTINATION bin)

set(kw_packaging_dir "${PROJECT_BINARY_DIR}/packaging")
configure_file(packaging/linux/app.desktop.in "${kw_packaging_dir}/${KW_IDENTIFIER}.desktop" @ONLY)
configure_file(packaging/linux/app.metainfo.xml.in
               "${kw_packaging_dir}/${KW_IDENTIFIER}.metainfo.xml" @ONLY)
install(FILES "${kw_packaging_dir}/${KW_IDENTIFIER}.desktop" DESTINATION share/applications)
install(FILES "${kw_packaging_dir}/${KW_IDENTIFIER}.metainfo.xml" DESTINATION share/metainfo)

foreach(size 16 24 32 48 64 128 256)
  install(FILES "${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png"
          DESTINATION "share/icons/hicolor/${size}x${size}/apps" RENAME "${KW_IDENTIFIER}.png")
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/icons/icon.svg" DESTINATION share/icons/hicolor/scalable/apps
        RENAME "${KW_IDENTIFIER}.svg")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${KW_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${KW_VERSION}")
set(CPACK_PACKAGE_VENDOR "${KW_MAKER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KW_SITE_HOST} als app")
set(CPACK_PACKAGE_CONTACT "${KW_MAKER} <info@${KW_SITE_HOST}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# GnuTLS's https support and the CA bundle are loaded at run time, not linked; the engine runs
# its web processes in a bubblewrap sandbox, with xdg-dbus-proxy in front of the session bus.
# Text fields are spell checked always in Dutch (hunspell-nl), through the engine's enchant,
# whose hunspell provider is in libenchant-2-2: the app links that library itself, so the
# shared-library dependencies already name it. The update check fetches its feed with libsoup
# (through glib-networking's TLS) and verifies its signature with OpenSSL's libcrypto.
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS glib-networking ca-certificates bubblewrap
            xdg-dbus-proxy hunspell-nl libssl3 libsoup-3.0-0)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
