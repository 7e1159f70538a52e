# Packages made by CPack from the install rules (scripts/package.sh makes
# them all):
#   Windows  bmpline-VERSION-win32.zip / -win64.zip: bin/ (bmpline.dll,
#            bmpline.exe), lib/ (bmpline.lib for Visual C++, libbmpline.dll.a
#            for MinGW, bmpline.def, CMake and pkg-config files), include/,
#            README.md, LICENSE, CHANGELOG.md, bmpline.txt (the manual page),
#            docs/
#   Linux    bmpline-VERSION-Linux-ARCH.tar.gz (unpacked anywhere) and
#            bmpline_VERSION_ARCH.deb (under /usr): the library, the header,
#            the CMake and pkg-config files, the tool, the manual page and
#            the documents
set(CPACK_PACKAGE_NAME bmpline)
set(CPACK_PACKAGE_VENDOR "the bmpline developers")
set(CPACK_PACKAGE_CONTACT "the bmpline developers")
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
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" cpu)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${cpu})
  find_program(BMPLINE_DPKG_DEB dpkg-deb)
  if(BMPLINE_DPKG_DEB)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
  # The .deb installs under /usr; its name and fields follow Debian's
  # conventions, its dependencies come from dpkg-shlibdeps (dpkg-dev), and
  # it registers the library's soname (shlibs; ldconfig after install and
  # removal).
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "A small C++17 library behind a plain C interface of six functions that\nreads and writes BMP images of any size in constant memory, and the\nbmpline tool, which describes, converts, exports and imports BMP files.")
  find_program(BMPLINE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(BMPLINE_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The tool needs the package's own library: look for it there.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
  endif()
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # The .deb is staged with DESTDIR, so that the files it installs name
  # their final place (/usr), not the staging folder.
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_generators.cmake)
endif()

include(CPack)
