# Install layout, shared-library versions and the CMake package of ZarnikData.
#
# Install components (one Debian package each, see cmake/ZarnikPackaging.cmake):
#   runtime      the shared libraries                      libzarnikdata1
#   development  headers, CMake package, pkg-config file   libzarnikdata-dev
#   server       zarnikdata-server, stations, bus files    zarnikdata-server
#   demos        ZarnikDemo, ZarnikDemo2, the component    zarnikdata-demos
#   cli          zarnik, its bash completion                zarnik

include(CMakePackageConfigHelpers)

# Where an installed file finds the libraries: relative, so that an installed
# prefix keeps working wherever it is moved.
file(RELATIVE_PATH zarnik_bin_to_lib
  ${CMAKE_CURRENT_BINARY_DIR}/${CMAKE_INSTALL_BINDIR} ${CMAKE_CURRENT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
set(CMAKE_INSTALL_RPATH "$ORIGIN/${zarnik_bin_to_lib}")
# The component plugin's folder; automation::CreateComponent looks there beside
# its own library.
set(ZARNIK_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/zarnik/plugins)
set(ZARNIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZarnikData)
set(ZARNIK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ZarnikData)

# A shared library of the runtime package: soname with the major version,
# installed with its name link in the development package.
function(zarnik_shared_library target output_name export_name)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    EXPORT_NAME ${export_name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    POSITION_INDEPENDENT_CODE ON
    INSTALL_RPATH "$ORIGIN")
  if(ZARNIK_INSTALL)
    install(TARGETS ${target} EXPORT ZarnikDataTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT runtime NAMELINK_COMPONENT development)
  endif()
endfunction()

# A program of the install component `component`.
function(zarnik_install_program target component)
  if(ZARNIK_INSTALL)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endif()
endfunction()

# The CMake package, the pkg-config file and the Debian packages. In a parent
# project, find_package(ZarnikData) finds the targets of this build instead.
function(zarnik_install_package)
  set(config_in ${PROJECT_SOURCE_DIR}/cmake/ZarnikDataConfig.cmake.in)
  set(version_file ${PROJECT_BINARY_DIR}/ZarnikDataConfigVersion.cmake)
  write_basic_package_version_file(${version_file}
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)

  if(NOT PROJECT_IS_TOP_LEVEL AND DEFINED CMAKE_FIND_PACKAGE_REDIRECTS_DIR)
    file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/zarnikdata-config.cmake
      "# ZarnikData is part of this build: its targets exist already.\n"
      "set(ZarnikData_Control_FOUND TRUE)\n")
    configure_file(${version_file} ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/zarnikdata-config-version.cmake COPYONLY)
  endif()

  if(NOT ZARNIK_INSTALL)
    return()
  endif()
  configure_package_config_file(${config_in} ${PROJECT_BINARY_DIR}/ZarnikDataConfig.cmake
    INSTALL_DESTINATION ${ZARNIK_INSTALL_CMAKEDIR})
  install(EXPORT ZarnikDataTargets NAMESPACE ZarnikData:: DESTINATION ${ZARNIK_INSTALL_CMAKEDIR}
    COMPONENT development)
  install(FILES ${PROJECT_BINARY_DIR}/ZarnikDataConfig.cmake ${version_file}
    DESTINATION ${ZARNIK_INSTALL_CMAKEDIR} COMPONENT development)

  # pkg-config: the prefix is worked out from the file's own place at run time
  # (pcfiledir), so a moved prefix keeps working.
  file(RELATIVE_PATH pc_to_prefix
    ${CMAKE_CURRENT_BINARY_DIR}/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_CURRENT_BINARY_DIR}/prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zarnikdata.pc.in ${PROJECT_BINARY_DIR}/zarnikdata.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zarnikdata.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

  zarnik_install_package_docs()
  if(PROJECT_IS_TOP_LEVEL)
    include(${PROJECT_SOURCE_DIR}/cmake/ZarnikPackaging.cmake)
  endif()
endfunction()

# Each Debian package's copyright file and changelog, and the programs' manual
# pages (compressed as Debian wants them: gzip -9n, the same bytes for the same input).
function(zarnik_install_package_docs)
  set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
    OUTPUT_FILE ${changelog_gz} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
  foreach(pair runtime:libzarnikdata${PROJECT_VERSION_MAJOR} development:libzarnikdata-dev
               server:zarnikdata-server demos:zarnikdata-demos cli:zarnik)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
  if(NOT ZARNIK_BUILD_PROGRAMS)
    return()
  endif()
  foreach(pair server:zarnikdata-server demos:ZarnikDemo demos:ZarnikDemo2 cli:zarnik)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 component)
    list(GET pair 1 program)
    set(page ${PROJECT_SOURCE_DIR}/packaging/man/${program}.1)
    execute_process(COMMAND gzip -9nc ${page} OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${program}.1.gz
      COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
    install(FILES ${PROJECT_BINARY_DIR}/packaging/${program}.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
endfunction()
