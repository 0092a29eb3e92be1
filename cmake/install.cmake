# `cmake --install build --prefix PREFIX` makes a desktop program: the programs in bin/, the
# plug-in with the read-only files it looks for next to itself in lib/zarno/, the desktop file
# and the icon in the hicolor theme.
include(GNUInstallDirs)
set(ZARNO_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/zarno)

foreach(program zarno zarno-render)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET zarno2)
  install(TARGETS zarno2 LIBRARY DESTINATION ${ZARNO_PLUGIN_INSTALL_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/resources/help/zarnohelp.htm DESTINATION ${ZARNO_PLUGIN_INSTALL_DIR} OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/resources/zarno.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/zarno.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/zarno-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zarno.png)
endforeach()
