# Packages made by CPack from the install rules (scripts/package.sh makes
# them all):
#   Windows  bmpline-VERSION-win32.zip / -win64.zip: bin/ (bmpline.dll,
#            bmpline.exe), lib/ (bmpline.lib for Visual C++, libbmpline.dll.a
#            for MinGW, bmpline.def, CMake and pkg-config files), include/,
#            README.md, LICENSE, CHANGELOG.md, bmpline.txt (the manual page),
#            docs/
#   Linux    bmpline-VERSION-Linux-ARCH.tar.gz, unpacked anywhere: the
#            library, the header, the CMake and pkg-config files, the tool,
#            the manual page and the documents
#   Debian   with BMPLINE_DEB, under /usr: libbmpline0_VERSION_ARCH.deb (the
#            shared library), libbmpline-dev_VERSION_ARCH.deb (header, .so
#            link, static library, CMake and pkg-config files, documents)
#            and bmpline_VERSION_ARCH.deb (the tool and its manual page)
set(CPACK_PACKAGE_NAME bmpline)
set(CPACK_PACKAGE_VENDOR "the bmpline developers")
set(CPACK_PACKAGE_CONTACT "bmpline developers <dev@bmpline.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Read and write BMP images one line at a time")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/\\\\.git/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
elseif(BMPLINE_DEB)
  # Three packages from the three install components, laid out and named
  # as Debian does: libbmpline0 (the shared library in the multiarch
  # folder), libbmpline-dev and bmpline (cmake/debian.cmake).
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL library development)
  if(TARGET bmpline_tool)
    list(APPEND CPACK_COMPONENTS_ALL tool)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BMPLINE_DEB_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_STRIP_FILES ON)
  find_program(BMPLINE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(BMPLINE_DPKG_SHLIBDEPS)
    # Dependencies from what the binaries link.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
  endif()

  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libbmpline0)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
      "library to read and write BMP images one line at a time\nA small C++17 library behind a plain C interface of six functions that\nreads and writes BMP images of any size in constant memory: Windows 3.x,\nOS/2 1.x and 2.x bitmaps and bitmap arrays, uncompressed or run-length\ncoded.")
  # The soname and its symbols, for the packages built against it, and the
  # loader's cache brought up to date by dpkg's trigger rather than by
  # ldconfig in maintainer scripts. CPack writes such scripts for any
  # library under /usr/lib unless postinst and postrm are among the control
  # files: naming them here, where no such file exists, keeps them out (and
  # CPack warns that it found neither).
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_LIST_DIR}/debian/shlibs ${CMAKE_CURRENT_LIST_DIR}/debian/symbols
      ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
      ${PROJECT_BINARY_DIR}/debian/none/postinst ${PROJECT_BINARY_DIR}/debian/none/postrm)

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libbmpline-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libbmpline0 (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
      "library to read and write BMP images one line at a time (development files)\nThe header bmpline.h, the static library, the CMake package\n(find_package(bmpline), target bmpline::bmpline) and the pkg-config file\nof bmpline, with its documents.")

  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME bmpline)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
  # dpkg-shlibdeps finds no package for the library beside the tool, so the
  # dependency the library's shlibs file names is given here; CPack adds the
  # ones it finds.
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/shlibs shlibs REGEX "^libbmpline ")
  string(REGEX REPLACE "^libbmpline [0-9]+ " "" CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${shlibs}")
  set(CPACK_DEBIAN_TOOL_DESCRIPTION
      "describe, convert, export and import BMP images\nThe bmpline tool prints what a BMP file holds, converts it to another\nvariant, depth or compression, and exports it to PNG or PNM or imports\nit from them, one line at a time.")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_generators.cmake)
else()
  # A tree to unpack anywhere; the .deb comes from a build with BMPLINE_DEB.
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" cpu)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${cpu})
endif()

include(CPack)
