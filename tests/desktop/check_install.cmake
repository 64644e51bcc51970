# Installs the build into a scratch prefix and checks the agent's files.
set(prefix ${OUT}/install)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(desktop share/applications/com.tarnwick.desktop.desktop)
set(want bin/tarnwick libexec/tarnwick/tarnwick ${desktop} share/icons/hicolor/scalable/apps/tarnwick.svg
         share/metainfo/com.tarnwick.desktop.metainfo.xml share/man/man1/tarnwick.1.gz
         share/doc/tarnwick/copyright ${PKGLIB}/webviews.so ${PKGLIB}/tarnwick-guard)
foreach(n 16 32 48 64 128 256)
  list(APPEND want share/icons/hicolor/${n}x${n}/apps/tarnwick.png)
endforeach()
foreach(f IN LISTS want)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(STRINGS ${prefix}/${desktop} entry)
# The window manager's class of the agent's windows ties them to this entry.
foreach(line "Exec=tarnwick" "Icon=tarnwick" "Name=Tarnwick" "Type=Application" "StartupNotify=true"
             "StartupWMClass=Tarnwick")
  list(FIND entry "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${desktop} lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE ${prefix})
