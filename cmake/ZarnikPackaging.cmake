# Debian packages: `cpack -G DEB` in the build tree (see the README). The split
# follows Debian's own library packages: the versioned runtime library, its -dev
# part, and one package per program group. Dependencies on other packages are
# computed by dpkg-shlibdeps; those between these packages are stated here.
set(CPACK_PACKAGE_NAME zarnikdata)
set(CPACK_PACKAGE_VENDOR "ZarnikData")
set(CPACK_PACKAGE_CONTACT "ZarnikData developers <developers@zarnikdata.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development server demos cli)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Stripped as Debian ships them; the debug data stays in the build tree.
set(CPACK_STRIP_FILES ON)
# The ldconfig trigger in place of cpack's maintainer scripts (see the script).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/PostBuild.cmake)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries of this build, for dpkg-shlibdeps to find while the runtime
# package is not installed yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(zarnik_exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzarnikdata${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "ZarnikData transfer control: shared libraries\n The control that drives the ZARNIK!data file-transfer server over the\n session bus.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzarnikdata-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libzarnikdata${PROJECT_VERSION_MAJOR} ${zarnik_exact}, qt6-base-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "ZarnikData transfer control: development files\n Headers, CMake package (find_package(ZarnikData)) and pkg-config file\n (zarnikdata).")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zarnikdata-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "dbus-daemon | dbus-session-bus")
set(CPACK_COMPONENT_SERVER_DEPENDS runtime)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
  "ZARNIK!data stand-in server\n Serves ZarnikData.Document on the session bus, started by bus\n activation, with a demo station under 0815-4711.")

set(CPACK_DEBIAN_DEMOS_PACKAGE_NAME zarnikdata-demos)
set(CPACK_DEBIAN_DEMOS_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_DEMOS_PACKAGE_DEPENDS "zarnikdata-server ${zarnik_exact}")
set(CPACK_COMPONENT_DEMOS_DEPENDS runtime)
set(CPACK_COMPONENT_DEMOS_DESCRIPTION
  "ZARNIK!data demo programs\n ZarnikDemo and ZarnikDemo2 run a fixed script against the transfer\n control; ZarnikDemo2 uses it as a component.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME zarnik)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION net)
# The server it drives may be the stand-in or the real one: recommended, not required.
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "zarnikdata-server ${zarnik_exact}, bash-completion")
set(CPACK_COMPONENT_CLI_DEPENDS runtime)
set(CPACK_COMPONENT_CLI_DESCRIPTION
  "ZARNIK!data command line\n zarnik lists folders of a ZARNIK!data station and fetches files and\n folders from it, for people and for scripts (a batch mode like sftp -b).")

include(CPack)
