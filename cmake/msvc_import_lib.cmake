# The import library in the Visual C++ format, bmpline.lib, made from the
# module-definition file beside MinGW's libbmpline.dll.a. llvm-dlltool (Debian:
# llvm) writes the short import members that Visual C++'s own lib.exe writes:
# on 32-bit Windows the symbols carry the cdecl decoration a Visual C++
# compiler asks for (_IFFOpen, __imp__IFFOpen) while the name imported from
# the DLL stays undecorated; on 64-bit they are IFFOpen and __imp_IFFOpen.
# (MinGW's dlltool with --add-underscore would import "_IFFOpen" by name,
# which the DLL does not export.)
find_program(BMPLINE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16
             llvm-dlltool-15 llvm-dlltool-14
             DOC "llvm-dlltool, which makes bmpline.lib")
set(BMPLINE_MSVC_IMPORT_LIB ${PROJECT_BINARY_DIR}/bmpline.lib)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(dlltool_machine i386:x86-64)
else()
  set(dlltool_machine i386)
endif()
if(BMPLINE_LLVM_DLLTOOL)
  add_custom_command(OUTPUT ${BMPLINE_MSVC_IMPORT_LIB}
    COMMAND ${BMPLINE_LLVM_DLLTOOL} -m ${dlltool_machine} -D bmpline.dll
            -d ${PROJECT_SOURCE_DIR}/win/bmpline.def -l ${BMPLINE_MSVC_IMPORT_LIB}
    DEPENDS ${PROJECT_SOURCE_DIR}/win/bmpline.def
    COMMENT "Import library for Visual C++: bmpline.lib"
    VERBATIM)
  add_custom_target(bmpline_msvc_import_lib ALL DEPENDS ${BMPLINE_MSVC_IMPORT_LIB})
  set(BMPLINE_HAVE_MSVC_IMPORT_LIB ON)
else()
  message(WARNING "llvm-dlltool not found (Debian: llvm): no bmpline.lib for "
                  "Visual C++ is made")
  set(BMPLINE_HAVE_MSVC_IMPORT_LIB OFF)
endif()
