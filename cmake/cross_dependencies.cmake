# The libraries of a Windows cross build. Debian ships no Windows builds of
# them, so the header-only ones are used from their own include folders
# (a folder of links in the build tree, never the whole of /usr/include),
# {fmt} in its header-only mode, and GoogleTest is built from its sources.
set(cross_include ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${cross_include})
foreach(dir fmt nlohmann boost)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (scripts/setup.sh installs it)")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${cross_include}/${dir} SYMBOLIC)
endforeach()

# Every unit that includes <windows.h> gets the lean form without the min
# and max macros, for Windows 10 and later.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

add_library(cross_headers INTERFACE)
target_include_directories(cross_headers SYSTEM INTERFACE ${cross_include})

add_library(nlohmann_json::nlohmann_json ALIAS cross_headers)
add_library(cross_fmt INTERFACE)
target_link_libraries(cross_fmt INTERFACE cross_headers)
target_compile_definitions(cross_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS cross_fmt)
add_library(Boost::headers ALIAS cross_headers)

if(TERRAVO_BUILD_TESTS)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
  include(GoogleTest)
endif()

# Test programs run under Wine, in a prefix of this build's own.
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine.sh.in ${CMAKE_BINARY_DIR}/wine.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine.sh)
# Listing a test program's cases runs it, so under Wine that waits for CTest
# (and the Wine server it starts) rather than happening at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
