# The dashboard's files, built by npm and carried inside the executables.
#
# dashboard_assets: a library defining core::Assets()/core::FindAsset() over
# frontend/dist (or, with TARNWICK_FRONTEND off, over a placeholder page).
function(tarnwick_dashboard_assets)
  if(TARGET dashboard_assets)
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/dashboard_assets.cpp)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
  if(TARNWICK_FRONTEND)
    set(fe ${PROJECT_SOURCE_DIR}/frontend)
    file(GLOB_RECURSE fe_sources CONFIGURE_DEPENDS ${fe}/src/* ${fe}/public/*)
    set(stamp ${CMAKE_BINARY_DIR}/generated/frontend.stamp)
    find_program(NPM npm REQUIRED)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E env sh -c "[ -d node_modules ] && [ ! package-lock.json -nt node_modules/.package-lock.json ] || ${NPM} ci --no-audit --no-fund"
      COMMAND ${NPM} run build
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      WORKING_DIRECTORY ${fe}
      DEPENDS ${fe_sources} ${fe}/package.json ${fe}/package-lock.json ${fe}/index.html
      COMMENT "Building the dashboard (npm run build)"
      VERBATIM)
    set(dir ${fe}/dist)
  else()
    set(stamp)
    set(dir ${PROJECT_SOURCE_DIR}/cmake/placeholder)
  endif()
  # A cross build names a host-built embedder; else the target of tools/embedgen.
  if(NOT TARNWICK_EMBEDGEN)
    set(TARNWICK_EMBEDGEN tarnwick-embedgen)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${TARNWICK_EMBEDGEN} ${dir} ${out}
    DEPENDS ${TARNWICK_EMBEDGEN} ${stamp} ${PROJECT_SOURCE_DIR}/cmake/placeholder/index.html
    COMMENT "Embedding the dashboard files"
    VERBATIM)
  add_library(dashboard_assets STATIC ${out})
  target_link_libraries(dashboard_assets PUBLIC core)
endfunction()
