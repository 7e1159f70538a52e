# Read by CPack once per generator (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  # The packages are staged with DESTDIR, so that the files they install
  # name their final place (/usr), not the staging folder.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Each package's description starts with its own summary line, which
  # CPack would otherwise push down under the project's.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
endif()
