# Compares the version macros of the public header with the project version.
#   cmake -DHEADER=include/bmpline.h -DVERSION=x.y.z -P check_version.cmake
file(READ ${HEADER} text)
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "#define BMPLINE_VERSION_${part} ([0-9]+)" found "${text}")
  if(NOT found)
    message(FATAL_ERROR "${HEADER} defines no BMPLINE_VERSION_${part}")
  endif()
  set(${part} ${CMAKE_MATCH_1})
endforeach()
string(REGEX MATCH "#define BMPLINE_VERSION_STRING \"([^\"]*)\"" found "${text}")
set(string_value "${CMAKE_MATCH_1}")
set(numbers "${MAJOR}.${MINOR}.${PATCH}")
if(NOT numbers STREQUAL VERSION OR NOT string_value STREQUAL VERSION)
  message(FATAL_ERROR "header says ${numbers} and \"${string_value}\"; "
                      "the project is ${VERSION}")
endif()
message(STATUS "version ${VERSION} in header and project alike")
