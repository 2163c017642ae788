# Debian package of the installed tree: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME quenlow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quenlow")
set(CPACK_PACKAGE_CONTACT "Quenlow maintainers <maintainers@quenlow.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Javascript external file creator")
set(CPACK_PACKAGE_DESCRIPTION
    "Quenlow turns a web page, a piece of a page or a plain text file into an\n"
    "external JavaScript file of document.write statements, writes a demo page\n"
    "that loads it and opens that page in the browser. The package also holds\n"
    "quenlow-convert, the same conversion on the command line.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# The libraries come from dpkg-shlibdeps (dpkg-dev); the panes ask for Arial,
# which fontconfig maps to Liberation Sans.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
# "Test .js file" opens the demo page through xdg-open; all else works without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
