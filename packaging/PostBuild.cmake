# Run by cpack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# cpack calls ldconfig from postinst and postrm scripts; a postrm keeps a removed
# package in dpkg's "rc" state until it is purged. The packages get the ldconfig
# trigger instead, as Debian's own libraries do, and no such scripts.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      # Only cpack's own script, which does nothing but call ldconfig.
      string(REGEX REPLACE "[ \t\n]" "" compact "${text}")
      if(compact MATCHES "^#!/bin/shset-eif\\[\"\\$1\"=\"(configure|remove)\"\\];thenldconfigfi$")
        file(REMOVE "${path}")
        file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${package}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
