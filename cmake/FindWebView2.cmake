# FindWebView2: WebView2's SDK from its NuGet package, for a mingw-w64 build.
#
# Input:
#   WebView2_NUGET_PROJECT  the .csproj whose PackageReference names the package's version
#   WebView2_NUGET_DIR      where NuGet packages are restored; the package is restored there
#                           with `dotnet restore` of that project when it is missing (never
#                           fetched by URL)
# Results:
#   WebView2_FOUND, WebView2_VERSION (the package's)
#   WebView2_TARGET_VERSION  the runtime version the headers were made for
#                            (CORE_WEBVIEW_TARGET_PRODUCT_VERSION)
#   WebView2_INCLUDE_DIR     WebView2.h
#   WebView2_LOADER          the x64 WebView2Loader.dll, which goes beside the executable
#   WebView2::WebView2       the headers, with the interface ids declared for mingw (the package
#                            has them in an MSVC library only) and EventToken.h under the name
#                            the headers include it by (mingw spells it eventtoken.h)
include(FindPackageHandleStandardArgs)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WebView2_NUGET_PROJECT})
file(STRINGS ${WebView2_NUGET_PROJECT} _wv2_line REGEX "Microsoft.Web.WebView2\" Version=")
string(REGEX MATCH "Version=\"([0-9.]+)\"" _wv2_match "${_wv2_line}")
set(WebView2_VERSION ${CMAKE_MATCH_1})
set(_wv2_root ${WebView2_NUGET_DIR}/microsoft.web.webview2/${WebView2_VERSION}/build/native)

if(WebView2_VERSION AND NOT EXISTS ${_wv2_root}/include/WebView2.h)
  find_program(TARNWICK_DOTNET dotnet REQUIRED)
  message(STATUS "Restoring the NuGet packages of ${WebView2_NUGET_PROJECT} into ${WebView2_NUGET_DIR}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            ${TARNWICK_DOTNET} restore ${WebView2_NUGET_PROJECT} --packages ${WebView2_NUGET_DIR}
            -p:BaseIntermediateOutputPath=${WebView2_NUGET_DIR}/obj/
    RESULT_VARIABLE _wv2_rc OUTPUT_VARIABLE _wv2_out ERROR_VARIABLE _wv2_out)
  if(NOT _wv2_rc EQUAL 0)
    message(WARNING "dotnet restore of ${WebView2_NUGET_PROJECT} failed:\n${_wv2_out}")
  endif()
endif()

find_path(WebView2_INCLUDE_DIR WebView2.h PATHS ${_wv2_root}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE)
find_file(WebView2_LOADER WebView2Loader.dll PATHS ${_wv2_root}/x64 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE)
if(WebView2_INCLUDE_DIR)
  file(STRINGS ${WebView2_INCLUDE_DIR}/WebView2EnvironmentOptions.h _wv2_target
       REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
  string(REGEX MATCH "L\"([0-9.]+)\"" _wv2_target_match "${_wv2_target}")
  set(WebView2_TARGET_VERSION ${CMAKE_MATCH_1})
endif()

find_package_handle_standard_args(WebView2
  REQUIRED_VARS WebView2_INCLUDE_DIR WebView2_LOADER WebView2_TARGET_VERSION
  VERSION_VAR WebView2_VERSION)

if(WebView2_FOUND AND NOT TARGET WebView2::WebView2)
  # Generated at configure time: they change only with the package, whose header is watched.
  set(_wv2_gen ${CMAKE_BINARY_DIR}/webview2/include)
  file(MAKE_DIRECTORY ${_wv2_gen})
  file(CONFIGURE OUTPUT ${_wv2_gen}/EventToken.h CONTENT "#include <eventtoken.h>\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${WebView2_INCLUDE_DIR}/WebView2.h -DOUT=${_wv2_gen}/webview2_uuids.h
                          -P ${CMAKE_CURRENT_LIST_DIR}/webview2_uuids.cmake
                  RESULT_VARIABLE _wv2_rc)
  if(NOT _wv2_rc EQUAL 0)
    message(FATAL_ERROR "declaring the WebView2 interface ids failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WebView2_INCLUDE_DIR}/WebView2.h
                                                                 ${CMAKE_CURRENT_LIST_DIR}/webview2_uuids.cmake)
  add_library(WebView2::WebView2 INTERFACE IMPORTED)
  target_include_directories(WebView2::WebView2 SYSTEM INTERFACE ${_wv2_gen} ${WebView2_INCLUDE_DIR})
endif()
