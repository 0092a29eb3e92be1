# The target: native (x86-64 on these machines), where benes run through the x86-64 code
# generator, or i386, the byte-exact reference build where the IA-32 templates run. Included
# before project() so that the compiler checks, find_package and pkg-config all see the target's
# libraries.
#
# scripts/setup.sh reads the default from the next line to choose the packages it installs and
# the target of build/: changing that one line changes both.
set(ZARNO_DEFAULT_ARCH native)

set(ZARNO_ARCH ${ZARNO_DEFAULT_ARCH} CACHE STRING "Target: native or i386")
set_property(CACHE ZARNO_ARCH PROPERTY STRINGS native i386)
# The compiler and the libraries are found once, when a tree is first configured: a tree keeps
# its target. Trees from before the target was recorded tell it by -m32 in their flags.
if(NOT DEFINED ZARNO_CONFIGURED_ARCH AND DEFINED CACHE{CMAKE_PLATFORM_INFO_INITIALIZED})
  if(CMAKE_CXX_FLAGS MATCHES "(^| )-m32( |$)")
    set(ZARNO_CONFIGURED_ARCH i386)
  else()
    set(ZARNO_CONFIGURED_ARCH native)
  endif()
endif()
if(DEFINED ZARNO_CONFIGURED_ARCH AND NOT ZARNO_CONFIGURED_ARCH STREQUAL ZARNO_ARCH)
  message(FATAL_ERROR "${CMAKE_BINARY_DIR} was configured for ZARNO_ARCH=${ZARNO_CONFIGURED_ARCH}; "
                      "use a new build tree for ZARNO_ARCH=${ZARNO_ARCH}")
endif()
set(ZARNO_CONFIGURED_ARCH ${ZARNO_ARCH} CACHE INTERNAL "The target this tree was configured for")
if(ZARNO_ARCH STREQUAL "i386")
  include(${CMAKE_CURRENT_LIST_DIR}/i386.cmake)
elseif(NOT ZARNO_ARCH STREQUAL "native")
  message(FATAL_ERROR "ZARNO_ARCH is native or i386, not '${ZARNO_ARCH}'")
endif()
