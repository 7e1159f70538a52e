# The Debian layout (BMPLINE_DEB), included by cmake/install.cmake: the
# files Debian's policy asks of each package made from an install component,
# beyond the programs and libraries themselves:
#   share/doc/PACKAGE/copyright        the licence in Debian's machine-readable
#                                      format, made from LICENSE
#   share/doc/PACKAGE/changelog.gz     this version's changes (from CHANGELOG.md)
#                                      in Debian's changelog format
#   share/man/man1/bmpline.1.gz        the manual page, compressed
#   share/doc/libbmpline-dev/          README.md, CHANGELOG.md and docs/
# The library's control files (shlibs, symbols, triggers) are in
# cmake/debian/; cmake/package.cmake hands them to CPack.
set(BMPLINE_DEB_MAINTAINER "bmpline developers <dev@bmpline.invalid>")
set(BMPLINE_DEB_PACKAGES library libbmpline0 development libbmpline-dev)
if(TARGET bmpline_tool)
  list(APPEND BMPLINE_DEB_PACKAGES tool bmpline)
endif()
set(BMPLINE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/libbmpline-dev")
find_program(BMPLINE_GZIP gzip REQUIRED)
set(deb_dir ${PROJECT_BINARY_DIR}/debian)

# copyright: the licence's own text, one space in front of each line and
# " ." for a blank one.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.*)$")
  message(FATAL_ERROR "LICENSE: no copyright line found")
endif()
set(holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" terms)
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${deb_dir}/copyright.new
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: bmpline\n"
  "Upstream-Contact: ${BMPLINE_DEB_MAINTAINER}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holder}\n"
  "License: Expat\n"
  "\n"
  "License: Expat\n"
  " ${terms}\n")
configure_file(${deb_dir}/copyright.new ${deb_dir}/copyright COPYONLY)

# changelog.gz and the manual page, compressed without a name or a time
# stamp (gzip -9n), so that the same sources give the same package. The
# changelog's date is the build's (SOURCE_DATE_EPOCH when set).
string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
add_custom_command(OUTPUT ${deb_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DOUT=${deb_dir}/changelog -DVERSION=${PROJECT_VERSION}
          "-DMAINTAINER=${BMPLINE_DEB_MAINTAINER}" "-DDATE=${deb_date}"
          -P ${CMAKE_CURRENT_LIST_DIR}/debian/changelog.cmake
  COMMAND ${BMPLINE_GZIP} -9nf ${deb_dir}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/debian/changelog.cmake
  COMMENT "Debian changelog: changelog.gz"
  VERBATIM)
add_custom_command(OUTPUT ${deb_dir}/bmpline.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/bmpline.1 ${deb_dir}/bmpline.1
  COMMAND ${BMPLINE_GZIP} -9nf ${deb_dir}/bmpline.1
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/bmpline.1
  COMMENT "Manual page, compressed: bmpline.1.gz"
  VERBATIM)
add_custom_target(bmpline_debian_docs ALL
  DEPENDS ${deb_dir}/changelog.gz ${deb_dir}/bmpline.1.gz)

while(BMPLINE_DEB_PACKAGES)
  list(POP_FRONT BMPLINE_DEB_PACKAGES component package)
  install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endwhile()
if(TARGET bmpline_tool)
  install(FILES ${deb_dir}/bmpline.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
endif()
# The licence is in each copyright file; the other documents go with the
# development package, whose users read them.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${BMPLINE_INSTALL_DOCDIR} COMPONENT development)
install(FILES ${bmpline_docs}
  DESTINATION ${BMPLINE_INSTALL_DOCDIR}/docs COMPONENT development)
