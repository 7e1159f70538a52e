# Writes this version's section of CHANGELOG.md as one entry of a Debian
# changelog, which Debian wants in every package's documents:
#   cmake -DIN=CHANGELOG.md -DOUT=changelog -DVERSION=0.1.0
#         -DMAINTAINER="name <address>" -DDATE="Thu, 01 Jan 2026 00:00:00 +0000"
#         -P changelog.cmake
# The section's headings become "[ heading ]", its items "* item" and every
# other line is indented to match, as Debian's format wants two spaces
# before each line of an entry.
file(STRINGS "${IN}" lines)
set(entry "")
set(inside FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^## (.*)$")
    if(inside)
      break()
    endif()
    if(CMAKE_MATCH_1 STREQUAL VERSION)
      set(inside TRUE)
    endif()
  elseif(inside)
    if(line MATCHES "^### (.*)$")
      string(APPEND entry "  [ ${CMAKE_MATCH_1} ]\n")
    elseif(line MATCHES "^- (.*)$")
      string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
    elseif(line STREQUAL "")
      string(APPEND entry "\n")
    else()
      string(APPEND entry "  ${line}\n")
    endif()
  endif()
endforeach()
if(NOT inside)
  message(FATAL_ERROR "${IN} has no section for version ${VERSION}")
endif()
string(STRIP "${entry}" entry)
file(WRITE "${OUT}" "bmpline (${VERSION}) unstable; urgency=medium\n\n  ${entry}\n\n -- ${MAINTAINER}  ${DATE}\n")
