# Installs the build tree under a fresh prefix and checks that it is a desktop program: the
# programs, the plug-in where the host looks for it, the help file, the icon in every hicolor
# size, a desktop file that desktop-file-validate accepts and the manual pages.
#   cmake -DBUILD=<build dir> -DPREFIX=<empty dir> -P install_tree.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected
  bin/zarno bin/zarno-render lib/zarno/libzarno2.so lib/zarno/zarnohelp.htm
  share/applications/zarno.desktop share/icons/hicolor/scalable/apps/zarno.svg
  share/man/man1/zarno.1.gz share/man/man1/zarno-render.1.gz)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/zarno.png)
endforeach()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "missing from the installed tree: ${file}")
  endif()
endforeach()
execute_process(COMMAND desktop-file-validate ${PREFIX}/share/applications/zarno.desktop
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()
# The installed host runs.
execute_process(COMMAND ${PREFIX}/bin/zarno --version RESULT_VARIABLE result OUTPUT_VARIABLE version)
if(NOT result EQUAL 0 OR NOT version MATCHES "^zarno ")
  message(FATAL_ERROR "zarno --version: ${result} ${version}")
endif()
file(REMOVE_RECURSE ${PREFIX})
