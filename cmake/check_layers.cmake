# Fails when a file of src/LAYER/ includes a header of a layer that LAYER may not use, or, unless
# QT_ALLOWED is on, a Qt header.
#   cmake -DLAYER=codegen -DFOLDER=src/codegen -DALLOWED=language,platform -DLAYERS=a,b,... \
#         [-DQT_ALLOWED=ON] [-DSTAMP=file] -P check_layers.cmake
# Only quoted includes of the form "layer/file.h" name layers; of the system headers only Qt's
# (<QWidget>, <QtCore/...>) are looked at.
string(REPLACE "," ";" allowed "${ALLOWED}")
string(REPLACE "," ";" layers "${LAYERS}")
list(APPEND allowed "${LAYER}")

file(GLOB_RECURSE files ${FOLDER}/*.h ${FOLDER}/*.cpp ${FOLDER}/*.c ${FOLDER}/*.inc)
set(violations "")
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*" "\\1" target "${line}")
    list(FIND layers "${target}" is_layer)
    list(FIND allowed "${target}" is_allowed)
    if(is_layer GREATER -1 AND is_allowed EQUAL -1)
      file(RELATIVE_PATH shown ${FOLDER}/.. ${file})
      string(STRIP "${line}" line)
      string(APPEND violations "\n  ${shown}: ${line}")
    endif()
  endforeach()
  if(NOT QT_ALLOWED)
    file(STRINGS ${file} qt_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
    foreach(line IN LISTS qt_includes)
      file(RELATIVE_PATH shown ${FOLDER}/.. ${file})
      string(STRIP "${line}" line)
      string(APPEND violations "\n  ${shown}: ${line} (Qt belongs to the layers of ZARNO_QT_LAYERS)")
    endforeach()
  endif()
endforeach()

if(violations)
  message(FATAL_ERROR "src/${LAYER}/ may include only ${ALLOWED} (cmake/layers.cmake), but:${violations}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
