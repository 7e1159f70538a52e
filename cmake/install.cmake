# Installation and packaging: `cmake --install BUILD [--prefix DIR]` puts
#   lib/libbmpline.so.0.1.0 (+ .so.0, .so)   the shared library (Windows:
#                                            bin/bmpline.dll, lib/libbmpline.dll.a
#                                            for MinGW, lib/bmpline.lib for Visual
#                                            C++, lib/bmpline.def)
#   include/bmpline.h                         the header
#   bin/bmpline                               the command-line tool
#   lib/cmake/bmpline/                        the CMake package: find_package(bmpline)
#                                             gives the target bmpline::bmpline
#   lib/pkgconfig/bmpline.pc                  the pkg-config file
#   lib/libbmpline.a                          with BMPLINE_INSTALL_STATIC: the static
#                                             library, bmpline::bmpline_static
#   share/man/man1/bmpline.1                  the manual page
#   share/doc/bmpline/                        README.md, LICENSE, CHANGELOG.md,
#                                             docs/ (Windows: at the top, with the
#                                             manual page as bmpline.txt)
# in three components, one per Debian package: library (the shared library,
# libbmpline0), development (header, .so link, static library, CMake and
# pkg-config files, the documents: libbmpline-dev) and tool (the tool and its
# manual page: bmpline). With BMPLINE_DEB the tree is Debian's instead
# (cmake/debian.cmake). Also registers the test that builds a small
# consumer against an installed tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BMPLINE_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/bmpline"
    CACHE STRING "Where the CMake package files go, under the prefix")

install(TARGETS bmpline EXPORT bmplineTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/bmpline.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The static library, on request. Its users link the C++ runtime and the
# thread library along with it (a C program's driver adds neither): the
# CMake target carries them, and so does the pkg-config file's
# Libs.private, which `pkg-config --static` lists.
set(BMPLINE_CONFIG_DEPENDENCIES "")
set(BMPLINE_PC_LIBS_PRIVATE "")
if(BMPLINE_INSTALL_STATIC)
  # The C++ runtime: what the C++ compiler links beyond what the C compiler
  # does (GCC: stdc++ and m).
  set(runtime "")
  foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
    if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES AND NOT lib IN_LIST runtime)
      list(APPEND runtime ${lib})
    endif()
  endforeach()
  set(THREADS_PREFER_PTHREAD_FLAG ON)
  find_package(Threads REQUIRED)
  target_link_libraries(bmpline_static INTERFACE Threads::Threads)
  foreach(lib IN LISTS runtime)
    target_link_libraries(bmpline_static INTERFACE $<INSTALL_INTERFACE:${lib}>)
  endforeach()
  install(TARGETS bmpline_static EXPORT bmplineTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(BMPLINE_CONFIG_DEPENDENCIES
      "include(CMakeFindDependencyMacro)\nset(THREADS_PREFER_PTHREAD_FLAG ON)\nfind_dependency(Threads)")

  set(private "")
  foreach(lib IN LISTS runtime)
    list(APPEND private "-l${lib}")
  endforeach()
  # libstdc++ needs the POSIX thread library where libc does not hold it;
  # since glibc 2.34 -lpthread is an empty archive kept for such lists.
  if(CMAKE_THREAD_LIBS_INIT)
    list(APPEND private ${CMAKE_THREAD_LIBS_INIT})
  elseif(CMAKE_USE_PTHREADS_INIT)
    list(APPEND private -lpthread)
  endif()
  list(JOIN private " " BMPLINE_PC_LIBS_PRIVATE)
endif()
if(WIN32)
  # For Visual C++ users: the import library in its format, and the
  # module-definition file (names and ordinals) to make another from.
  if(BMPLINE_HAVE_MSVC_IMPORT_LIB)
    install(FILES ${BMPLINE_MSVC_IMPORT_LIB}
      DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/win/bmpline.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()

if(TARGET bmpline_tool)
  # The installed tool finds the library next to it: lib/ beside bin/. A
  # library folder the system searches anyway (/usr/lib/x86_64-linux-gnu)
  # needs no search path.
  if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    if(APPLE)
      set_target_properties(bmpline_tool PROPERTIES
        INSTALL_RPATH "@loader_path/../${CMAKE_INSTALL_LIBDIR}")
    elseif(UNIX)
      set_target_properties(bmpline_tool PROPERTIES
        INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    endif()
  endif()
  install(TARGETS bmpline_tool
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

# The manual page, and the documents with the licence. On Linux they go
# where the system looks (share/man/man1, share/doc/bmpline); a Windows
# tree keeps README, LICENSE and the manual page as plain text at its top
# and the other documents in docs/. The Debian layout has its own
# (cmake/debian.cmake).
file(GLOB bmpline_docs CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
if(BMPLINE_DEB)
  include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
elseif(WIN32)
  set(BMPLINE_INSTALL_DOCDIR "." CACHE STRING
      "Where README, LICENSE and the documents go, under the prefix")
  # The manual page as text, for a system without man: groff (Debian:
  # groff-base) renders it without bold or underline.
  find_program(BMPLINE_GROFF groff)
  if(BMPLINE_GROFF)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/bmpline.txt
      COMMAND ${BMPLINE_GROFF} -man -Tascii -P-cbou ${PROJECT_SOURCE_DIR}/docs/bmpline.1
              > ${PROJECT_BINARY_DIR}/bmpline-lf.txt
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_BINARY_DIR}/bmpline-lf.txt
              -DOUT=${PROJECT_BINARY_DIR}/bmpline.txt
              -P ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/bmpline.1 ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake
      COMMENT "Manual page as text: bmpline.txt")
    add_custom_target(bmpline_manual_text ALL DEPENDS ${PROJECT_BINARY_DIR}/bmpline.txt)
    install(FILES ${PROJECT_BINARY_DIR}/bmpline.txt
      DESTINATION ${BMPLINE_INSTALL_DOCDIR} COMPONENT tool)
  else()
    message(WARNING "groff not found (Debian: groff-base): the manual page "
                    "is not installed as text")
  endif()
else()
  set(BMPLINE_INSTALL_DOCDIR "${CMAKE_INSTALL_DOCDIR}" CACHE STRING
      "Where README, LICENSE and the documents go, under the prefix")
  install(FILES ${PROJECT_SOURCE_DIR}/docs/bmpline.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
endif()
set(bmpline_top_docs ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
                     ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
if(WIN32)
  # A Windows tree holds its text files with Windows line ends, made at
  # build time from the sources.
  set(crlf_top)
  set(crlf_docs)
  foreach(doc ${bmpline_top_docs} ${bmpline_docs})
    get_filename_component(name ${doc} NAME)
    if(doc IN_LIST bmpline_top_docs)
      set(out ${PROJECT_BINARY_DIR}/crlf/${name})
      list(APPEND crlf_top ${out})
    elseif(name MATCHES "\\.md$")
      set(out ${PROJECT_BINARY_DIR}/crlf/docs/${name})
      list(APPEND crlf_docs ${out})
    else()
      list(APPEND crlf_docs ${doc})
      continue()
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${doc} -DOUT=${out}
              -P ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake
      DEPENDS ${doc} ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake)
  endforeach()
  add_custom_target(bmpline_crlf_docs ALL DEPENDS ${crlf_top} ${crlf_docs})
  set(bmpline_top_docs ${crlf_top})
  set(bmpline_docs ${crlf_docs})
endif()
if(NOT BMPLINE_DEB)
  install(FILES ${bmpline_top_docs}
    DESTINATION ${BMPLINE_INSTALL_DOCDIR} COMPONENT development)
  install(FILES ${bmpline_docs}
    DESTINATION ${BMPLINE_INSTALL_DOCDIR}/docs COMPONENT development)
endif()

# The CMake package. The exported target file computes the prefix from its
# own place, so an installed tree can be moved.
install(EXPORT bmplineTargets
  NAMESPACE bmpline::
  FILE bmplineTargets.cmake
  DESTINATION ${BMPLINE_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/bmplineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/bmplineConfig.cmake
  INSTALL_DESTINATION ${BMPLINE_INSTALL_CMAKEDIR})
# Within one major version the interface and the soname stay the same.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/bmplineConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/bmplineConfig.cmake
  ${PROJECT_BINARY_DIR}/bmplineConfigVersion.cmake
  DESTINATION ${BMPLINE_INSTALL_CMAKEDIR} COMPONENT development)

# The pkg-config file names the prefix given at install time (`--prefix`
# included): the file is staged here with that one placeholder left, and the
# install step fills it in.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(BMPLINE_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(BMPLINE_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(BMPLINE_PC_PREFIX "@BMPLINE_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/bmpline.pc.in
  ${PROJECT_BINARY_DIR}/bmpline.pc.stage @ONLY)
# An archive CPack makes (staged under _CPack_Packages) is unpacked
# anywhere: its file finds the prefix from its own place instead.
set(pc_up "..")
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  string(REGEX REPLACE "[^/]+" ".." pc_up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
  set(BMPLINE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND CMAKE_INSTALL_PREFIX MATCHES \"/_CPack_Packages/\")
    set(BMPLINE_PC_PREFIX \"\\\${pcfiledir}/${pc_up}\")
  endif()
  # Each destination fills in a file of its own, so that installs running
  # at the same time (the install and package tests) never share one.
  string(MD5 pc_stage \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/bmpline.pc.stage\"
                 \"${PROJECT_BINARY_DIR}/pkgconfig/\${pc_stage}/bmpline.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
       TYPE FILE FILES \"${PROJECT_BINARY_DIR}/pkgconfig/\${pc_stage}/bmpline.pc\")
" COMPONENT development)

# The consumer test: installs this build into a temporary prefix and builds a
# small C program against it, once with find_package and once with
# pkg-config, then runs it on a shipped sample.
if(BMPLINE_BUILD_TESTS AND UNIX AND NOT APPLE AND NOT CMAKE_CROSSCOMPILING AND NOT BMPLINE_DEB)
  set(consumer_cflags "")
  set(consumer_ldflags "")
  if(BMPLINE_SANITIZE)
    # The library then needs the sanitizer runtimes, and so does its user.
    set(consumer_cflags "-fsanitize=address,undefined -fno-sanitize-recover=all")
    set(consumer_ldflags "${consumer_cflags}")
    if(CMAKE_C_COMPILER_ID MATCHES "Clang")
      # The library is C++: Clang links the C++ half of the runtime into a C
      # program only when asked.
      string(APPEND consumer_ldflags " -fsanitize-link-c++-runtime -lstdc++")
    endif()
  endif()
  add_test(NAME install_consumer
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/consumer/run.sh
            ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
            ${CMAKE_C_COMPILER} "${consumer_cflags}" "${consumer_ldflags}"
            ${CMAKE_COMMAND})
  set_tests_properties(install_consumer PROPERTIES LABELS unit TIMEOUT 600)
endif()
