# The installed layout and the Debian package of Nerovo.
#   <prefix>/bin/nerovo
#   <prefix>/share/nerovo/js/         the page runtime and the plug-in modules, with their
#                                     type declarations (*.d.ts)
#   <prefix>/share/nerovo/templates/  the templates of `nerovo create`
#   <prefix>/share/nerovo/packaging/  what `nerovo package` adds to an app (the default icon)
#   <prefix>/share/doc/nerovo/        copyright and changelog (what Debian asks of a package)
#   <prefix>/lib/nerovo/web-extensions/  the module WebKit loads into each web process
# nerovo finds share/nerovo from its own path (../share/nerovo), so the folders are fixed
# here rather than taken from GNUInstallDirs, and the prefix can move.
install(TARGETS nerovo RUNTIME DESTINATION bin)
install(TARGETS nerovo_web_extension LIBRARY DESTINATION lib/nerovo/web-extensions)
install(FILES ${PROJECT_SOURCE_DIR}/js/nerovo.js ${PROJECT_SOURCE_DIR}/js/wk-plugin.js ${PROJECT_SOURCE_DIR}/js/nerovo.d.ts
              ${PROJECT_SOURCE_DIR}/js/wk-plugin.d.ts DESTINATION share/nerovo/js)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/js/plugins/ DESTINATION share/nerovo/js/plugins
        FILES_MATCHING PATTERN "*.js" PATTERN "*.d.ts")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/templates/ DESTINATION share/nerovo/templates)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/app-icon.png DESTINATION share/nerovo/packaging)

# Debian wants the changelog compressed with gzip -9n (no name, no time stamp).
set(NRO_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${NRO_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${NRO_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Debian changelog")
add_custom_target(nro_package_docs ALL DEPENDS ${NRO_CHANGELOG})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${NRO_CHANGELOG} DESTINATION share/doc/nerovo)

set(CPACK_PACKAGE_NAME nerovo)
set(CPACK_PACKAGE_VENDOR "Nerovo")
set(CPACK_PACKAGE_CONTACT "Nerovo maintainers <maintainers@nerovo.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host for hybrid web applications on Linux")
set(CPACK_PACKAGE_DESCRIPTION
    "Nerovo shows a web application (a bundle folder with Info.plist, config.xml
and www/) in a WebKitGTK web view and gives the page native services (files,
SQLite, UDP, an HTTP file server, device facts, clipboard and more) through a
JSON bridge of plug-ins. The nerovo command creates, runs and tests such
applications.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The MIME database names the types the host serves and stores.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "shared-mime-info")
set(CPACK_GENERATOR DEB)
include(CPack)
