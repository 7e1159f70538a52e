# Finds GoogleTest for the unit tests: the installed package, or (when
# cross-building, where the host's build cannot be used) its Debian source
# package built here. Sets BMPLINE_HAVE_GTEST.
#
# Without GoogleTest the unit tests are left out with a message, so that a
# plain build and install work on a machine that has none. Under CI=true (or
# with BMPLINE_REQUIRE_GTEST=ON) a missing GoogleTest stops the configure
# step instead: the suite must never shrink unnoticed there.
if("$ENV{CI}" STREQUAL "true")
  set(bmpline_require_gtest_default ON)
else()
  set(bmpline_require_gtest_default OFF)
endif()
option(BMPLINE_REQUIRE_GTEST "Fail when GoogleTest is missing" ${bmpline_require_gtest_default})
set(BMPLINE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")

set(BMPLINE_HAVE_GTEST OFF)
find_package(GTest QUIET)
if(GTest_FOUND)
  set(BMPLINE_HAVE_GTEST ON)
# CMAKE_DISABLE_FIND_PACKAGE_GTest=ON stands for a machine without GoogleTest:
# the sources are not looked for either.
elseif(NOT CMAKE_DISABLE_FIND_PACKAGE_GTest AND EXISTS ${BMPLINE_GTEST_SOURCE}/CMakeLists.txt)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${BMPLINE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  set(BMPLINE_HAVE_GTEST ON)
elseif(BMPLINE_REQUIRE_GTEST)
  message(FATAL_ERROR
    "GoogleTest not found (neither its package nor its sources in ${BMPLINE_GTEST_SOURCE}), "
    "and the unit tests are required here. Install it (Debian: libgtest-dev), "
    "or configure with -DBMPLINE_BUILD_TESTS=OFF.")
else()
  message(STATUS
    "bmpline: GoogleTest not found, so the unit tests are not built "
    "(Debian: libgtest-dev). The other checks (tool, fuzz replay, installed package) still run.")
endif()
