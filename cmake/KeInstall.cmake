# What `cmake --install <build> --prefix P` puts into P: the viewer, its map
# module where the viewer looks for it (KE_MAP_MODULE_INSTALL_REL, relative
# to the viewer's folder), the desktop entry and the icon at the hicolor
# theme's sizes (the pictures the window uses too).

install(TARGETS kestra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kestra_mapview)
  install(TARGETS kestra_mapview LIBRARY DESTINATION ${KE_INSTALL_MODULEDIR})
endif()

foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icon/kestra_${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME kestra.png)
endforeach()

# The entry names the installed program by its full path, so that it starts
# from any prefix; a path a desktop entry would have to quote falls back to
# the name, looked up on PATH.
install(CODE "
  set(KE_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestra\")
  if(NOT KE_DESKTOP_EXEC MATCHES \"^[A-Za-z0-9/._+-]+$\")
    set(KE_DESKTOP_EXEC kestra)
  endif()
  configure_file(\"${CMAKE_SOURCE_DIR}/resources/desktop/kestra.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/install/kestra.desktop\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/install/kestra.desktop\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")
