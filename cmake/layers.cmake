# The layers of src/ and the layers each one may include, written once. The build checks every
# source file of a layer against this table (cmake/check_layers.cmake) before compiling it, and
# links each layer's library only to the layers named here, so an include that points up a layer
# fails the build.
#
# Add a layer here first, then give its folder a CMakeLists.txt that calls zarno_layer().
set(ZARNO_LAYERS
  "platform:"
  "signals:platform"
  "surface:platform"
  "language:platform,signals"
  # The x86-64 back end (a build that targets x86-64 only): below codegen/, whose compile passes
  # prepare the trees it compiles and whose row runner runs its code.
  "codegen_x64:language,platform,signals"
  "codegen:codegen_x64,language,platform,signals"
  "media:language,platform,surface"
  "render:codegen,language,media,platform,signals,surface"
  "library:language,platform,render"
  "settings:platform"
  "net:library,platform"
  "sound:platform,plugin_api,signals,media"
  "zarno_render:codegen,language,library,media,platform,plugin_api,render,settings,signals,sound,surface"
  # The visualiser's core: everything the plug-in's windows show and change, without a window.
  "visual:codegen,language,library,media,net,platform,plugin_api,render,settings,signals,sound,surface"
  # The plug-in's public C header (the host interface records): header-only, no dependencies,
  # so a host includes it without linking anything of the plug-in.
  "plugin_api:"
  # The plug-in (libzarno2.so): the user interface (commands, menus, browser, input window,
  # dialogs) drives the core and asks the windows around it through its own WindowControl; the
  # shell (module records, windows, full screen) makes the user interface's objects and answers
  # that interface. One way only: ui/ never includes shell/.
  "ui:codegen,language,library,media,net,platform,plugin_api,render,settings,signals,sound,surface,visual"
  "shell:codegen,language,library,media,net,platform,plugin_api,render,settings,signals,sound,surface,ui,visual"
  # The standalone host sees only the plug-in's public C header (it dlopens libzarno2.so and never
  # links the shell) and the Qt-free sound layer.
  "host:plugin_api,sound,platform,signals,media"
)

# The layers that may include Qt; the check refuses a Qt header anywhere else.
set(ZARNO_QT_LAYERS ui shell host)

# Sets <var> to the layers <layer> may include (itself not counted); fails for an unknown layer.
function(zarno_layer_dependencies layer var)
  foreach(entry IN LISTS ZARNO_LAYERS)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    if(name STREQUAL layer)
      list(LENGTH parts count)
      set(deps "")
      if(count GREATER 1)
        list(GET parts 1 deps)
        string(REPLACE "," ";" deps "${deps}")
      endif()
      set(${var} "${deps}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "Layer '${layer}' is not in ZARNO_LAYERS (cmake/layers.cmake)")
endfunction()

# All layer names, for the include checker.
function(zarno_layer_names var)
  set(names "")
  foreach(entry IN LISTS ZARNO_LAYERS)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    list(APPEND names "${name}")
  endforeach()
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

# zarno_layer(NAME [EXECUTABLE|INTERFACE] [TARGET name] SOURCES...): the target zarno_<NAME> (or
# TARGET) built from the folder src/<NAME>/, linked to the layers it may use, with its includes
# checked before anything in it compiles. INTERFACE makes a header-only layer: nothing to link,
# only its headers to include.
function(zarno_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXECUTABLE;INTERFACE" "TARGET" "SOURCES")
  zarno_layer_dependencies(${layer} deps)
  zarno_layer_names(all_layers)
  set(folder ${PROJECT_SOURCE_DIR}/src/${layer})
  file(GLOB_RECURSE layer_files CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.cpp ${folder}/*.c ${folder}/*.inc)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${layer}_includes.checked)
  string(REPLACE ";" "," deps_argument "${deps}")
  string(REPLACE ";" "," layers_argument "${all_layers}")
  if(layer IN_LIST ZARNO_QT_LAYERS)
    set(qt_allowed ON)
  else()
    set(qt_allowed OFF)
  endif()
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DFOLDER=${folder} "-DALLOWED=${deps_argument}"
            "-DLAYERS=${layers_argument}" -DQT_ALLOWED=${qt_allowed} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${layer_files} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake ${PROJECT_SOURCE_DIR}/cmake/layers.cmake
    COMMENT "Checking the includes of src/${layer}/"
    VERBATIM)
  add_custom_target(${layer}_layer_check DEPENDS ${stamp})

  if(arg_TARGET)
    set(target ${arg_TARGET})
  else()
    set(target zarno_${layer})
  endif()
  if(arg_EXECUTABLE)
    add_executable(${target} ${arg_SOURCES})
    set(visibility PRIVATE)
  elseif(arg_INTERFACE)
    add_library(${target} INTERFACE)
    set(visibility INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  else()
    add_library(${target} STATIC ${arg_SOURCES})
    set_property(GLOBAL APPEND PROPERTY ZARNO_LAYER_LIBRARIES ${target})
    set(visibility PUBLIC)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  endif()
  add_dependencies(${target} ${layer}_layer_check)
  # A layer of the table whose folder does not exist yet is skipped.
  foreach(dep IN LISTS deps)
    target_link_libraries(${target} ${visibility} $<TARGET_NAME_IF_EXISTS:zarno_${dep}>)
  endforeach()
  set(ZARNO_LAYER_TARGET ${target} PARENT_SCOPE)
endfunction()
