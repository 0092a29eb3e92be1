# `cmake --install build --prefix PREFIX` makes a desktop program: the programs in bin/, the
# plug-in with the read-only files it looks for next to itself in lib/zarno/, the desktop file,
# the icon in the hicolor theme and the manual pages. `cpack -G DEB` packs the same tree
# (cmake/package.cmake).
include(GNUInstallDirs)
# Always lib/zarno, whatever the distribution calls its library directory: zarno looks for the
# plug-in in ../lib/zarno beside its own bin/.
set(ZARNO_PLUGIN_INSTALL_DIR lib/zarno)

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

# Manual pages, compressed as distributions keep them (-n: no name or time stamp inside, so the
# same page always packs to the same bytes).
find_program(ZARNO_GZIP gzip REQUIRED)
set(zarno_man_pages "")
foreach(page zarno.1 zarno-render.1)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${ZARNO_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/resources/man/${page} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/man/${page}
    COMMENT "Compressing the manual page ${page}" VERBATIM)
  list(APPEND zarno_man_pages ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${zarno_man_pages})
install(FILES ${zarno_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
