# Checks bmpline.lib, the import library for Visual C++: it names bmpline.dll,
# defines for each of the six entry points the symbols a Visual C++ compiler
# asks for (32-bit: _IFFOpen and __imp__IFFOpen; 64-bit: IFFOpen and
# __imp_IFFOpen) and nothing else but the import descriptors, and imports
# each under its undecorated name.
#   cmake -DLIB=bmpline.lib -DBITS=32|64 -DNM=llvm-nm -DREADOBJ=llvm-readobj -P ...
cmake_minimum_required(VERSION 3.25)
set(entries IFFOpen IFFClose IFFGetLine IFFPutLine IFFSeek IFFControl)
if(BITS EQUAL 32)
  set(c_prefix "_")
  # "noprefix" and "undecorate" both strip the leading underscore (and an
  # @N suffix) to give the name the DLL exports.
  set(name_types "noprefix|undecorate")
else()
  set(c_prefix "")
  set(name_types "name")
endif()

execute_process(COMMAND ${NM} --defined-only ${LIB}
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" defined "${nm_out}")
# The thunk data's name starts with a DEL character, as lib.exe writes it.
string(ASCII 127 del)
set(found)
foreach(d IN LISTS defined)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" d "${d}")
  string(REGEX REPLACE "^${del}" "" d "${d}")
  if(NOT d MATCHES "^\\.idata\\$")
    list(APPEND found "${d}")
  endif()
endforeach()
set(want __IMPORT_DESCRIPTOR_bmpline __NULL_IMPORT_DESCRIPTOR bmpline_NULL_THUNK_DATA)
foreach(e IN LISTS entries)
  list(APPEND want "${c_prefix}${e}" "__imp_${c_prefix}${e}")
endforeach()
list(SORT found)
list(SORT want)
if(NOT "${found}" STREQUAL "${want}")
  message(FATAL_ERROR "${LIB} defines\n  ${found}\nexpected\n  ${want}")
endif()

# Each short import member: the DLL, the kind of name, its two symbols.
execute_process(COMMAND ${READOBJ} ${LIB} OUTPUT_VARIABLE ro_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READOBJ} failed on ${LIB}")
endif()
string(REGEX MATCHALL
  "File: [^\n]+\nFormat: COFF-import-file\nType: [a-z]+\nName type: [a-z]+\nSymbol: [^\n]+\nSymbol: [^\n]+"
  members "${ro_out}")
list(LENGTH members count)
if(NOT count EQUAL 6)
  message(FATAL_ERROR "${LIB} holds ${count} import members, not 6:\n${ro_out}")
endif()
foreach(m IN LISTS members)
  string(REGEX MATCH "File: ([^\n]+)\nFormat: COFF-import-file\nType: ([a-z]+)\nName type: ([a-z]+)\nSymbol: ([^\n]+)\nSymbol: ([^\n]+)" _ "${m}")
  set(dll "${CMAKE_MATCH_1}")
  set(type "${CMAKE_MATCH_2}")
  set(name_type "${CMAKE_MATCH_3}")
  set(slot "${CMAKE_MATCH_4}")
  set(thunk "${CMAKE_MATCH_5}")
  if(NOT dll STREQUAL "bmpline.dll" OR NOT type STREQUAL "code"
     OR NOT name_type MATCHES "^(${name_types})$"
     OR NOT slot STREQUAL "__imp_${thunk}")
    message(FATAL_ERROR "${LIB}: member ${thunk} imports from ${dll}, type ${type}, "
                        "name type ${name_type} (expected bmpline.dll, code, ${name_types})")
  endif()
endforeach()
message(STATUS "${LIB}: ${found}")
