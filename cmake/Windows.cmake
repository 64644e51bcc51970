# The dependencies of the Windows build (included from the top level when
# cross-building with cmake/toolchain-mingw64.cmake).
#
# Debian packages none of OpenSSL, libcurl or libpng for mingw, so the system
# serves instead: WinHTTP for requests, BCrypt for hashes and random bytes,
# DPAPI for the session key. zlib comes from libz-mingw-w64-dev and carries the
# PNG encoder. The header-only libraries are Debian's: nlohmann/json from
# nlohmann-json3-dev, cpp-httplib from its source package (the binary package
# ships a header split for its compiled library).

# Windows 10 and later; wide-character API by default; the C runtime's
# localtime_r and gmtime_r, which core's time formats use.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

set(deps ${CMAKE_BINARY_DIR}/_deps)
set(deps_include ${deps}/include)
file(MAKE_DIRECTORY ${deps_include})

# Header-only libraries get a folder of their own: adding /usr/include to the
# mingw compiler would put glibc's headers in front of its own.
if(NOT EXISTS ${deps_include}/nlohmann/json.hpp)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
  endif()
  file(COPY /usr/include/nlohmann DESTINATION ${deps_include})
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${deps_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

set(TARNWICK_HTTPLIB_SOURCE "" CACHE PATH "An unpacked cpp-httplib source tree (empty: apt-get source it)")
if(NOT EXISTS ${deps_include}/httplib.h)
  set(src "${TARNWICK_HTTPLIB_SOURCE}")
  if(NOT src)
    file(GLOB src LIST_DIRECTORIES true ${deps}/cpp-httplib-*)
    if(NOT src)
      message(STATUS "Fetching the cpp-httplib source package (apt-get source)")
      execute_process(COMMAND apt-get source -qq cpp-httplib WORKING_DIRECTORY ${deps}
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
      file(GLOB src LIST_DIRECTORIES true ${deps}/cpp-httplib-*)
      if(NOT rc EQUAL 0 OR NOT src)
        message(FATAL_ERROR "apt-get source cpp-httplib failed (scripts/install-deps adds the deb-src entries): ${err}")
      endif()
    endif()
  endif()
  list(GET src 0 src)
  file(COPY ${src}/httplib.h DESTINATION ${deps_include})
endif()
add_library(httplib INTERFACE)
target_include_directories(httplib SYSTEM INTERFACE ${deps_include})
target_link_libraries(httplib INTERFACE ws2_32)
add_library(httplib::httplib ALIAS httplib)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# WebView2's SDK from NuGet, restored into the build tree (cmake/FindWebView2.cmake).
set(TARNWICK_NUGET_DIR ${CMAKE_BINARY_DIR}/nuget CACHE PATH "Where the NuGet packages are restored")
list(APPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake)
set(WebView2_NUGET_PROJECT ${PROJECT_SOURCE_DIR}/tools/nuget/winsdk.csproj)
set(WebView2_NUGET_DIR ${TARNWICK_NUGET_DIR})
find_package(WebView2 REQUIRED)

# GoogleTest from Debian's sources (googletest), built with this toolchain and
# its own warning flags, Win32 threads inside it; only when a test needs it.
# It defines the GTest:: names itself.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${deps}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(t gtest gtest_main gmock gmock_main)
  set_target_properties(${t} PROPERTIES COMPILE_OPTIONS "")
endforeach()

# Programs run during the build are built for the host: the embedder of the
# dashboard and the icon drawer (whose PNGs make the application's .ico).
find_program(TARNWICK_HOST_CXX NAMES c++ g++ REQUIRED)
set(host ${CMAKE_BINARY_DIR}/host)
file(MAKE_DIRECTORY ${host})
set(TARNWICK_EMBEDGEN ${host}/tarnwick-embedgen)
add_custom_command(
  OUTPUT ${TARNWICK_EMBEDGEN}
  COMMAND ${TARNWICK_HOST_CXX} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR}/src
          ${PROJECT_SOURCE_DIR}/tools/embedgen/embedgen.cpp -o ${TARNWICK_EMBEDGEN}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/embedgen/embedgen.cpp ${PROJECT_SOURCE_DIR}/src/core/content_type.h
  COMMENT "Building tarnwick-embedgen for the host"
  VERBATIM)

set(icongen ${host}/tarnwick-icongen)
set(icongen_sources ${PROJECT_SOURCE_DIR}/tools/icongen/main.cpp ${PROJECT_SOURCE_DIR}/src/icon/icon.cpp
                    ${PROJECT_SOURCE_DIR}/src/icon/png_libpng.cpp)
add_custom_command(
  OUTPUT ${icongen}
  COMMAND ${TARNWICK_HOST_CXX} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR}/src ${icongen_sources} -lpng -o ${icongen}
  DEPENDS ${icongen_sources} ${PROJECT_SOURCE_DIR}/src/icon/icon.h
  COMMENT "Building tarnwick-icongen for the host"
  VERBATIM)
# The sizes are defined once, in src/icon/icon.h.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/icon/icon.h icon_sizes_line REGEX "kAppIconSizes\\[\\] = {")
string(REGEX MATCH "{([0-9, ]+)}" icon_sizes_match "${icon_sizes_line}")
string(REPLACE " " "" icon_sizes "${CMAKE_MATCH_1}")
string(REPLACE "," ";" TARNWICK_ICON_SIZES "${icon_sizes}")
set(TARNWICK_ICON_DIR ${CMAKE_BINARY_DIR}/icons CACHE INTERNAL "Drawn application icons")
set(TARNWICK_ICON_FILES)
foreach(n IN LISTS TARNWICK_ICON_SIZES)
  list(APPEND TARNWICK_ICON_FILES ${TARNWICK_ICON_DIR}/hicolor/${n}x${n}/apps/tarnwick.png)
endforeach()
add_custom_command(
  OUTPUT ${TARNWICK_ICON_FILES}
  COMMAND ${icongen} ${TARNWICK_ICON_DIR} ${TARNWICK_ICON_SIZES}
  DEPENDS ${icongen}
  COMMENT "Drawing the application icons"
  VERBATIM)
# The PNGs of TARNWICK_ICON_FILES, one per size of TARNWICK_ICON_SIZES.
add_custom_target(tarnwick-icons DEPENDS ${TARNWICK_ICON_FILES})
