# The CPack External generator's script that makes the installed tree a
# self-extractor. In the project, after find_package(capsel-sfx):
#
#   set(CPACK_GENERATOR External)
#   set(CPACK_EXTERNAL_ENABLE_STAGING ON)
#   set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CAPSEL_SFX_CPACK_SCRIPT}")
#   set(CPACK_CAPSEL_SFX_RUN "app.exe --first-run")
#   include(CPack)
#
# CPack installs the project into its staging folder (CPACK_TEMPORARY_DIRECTORY)
# and runs this script, which packs that folder with `capsel-sfx build` into
# CPACK_TOPLEVEL_DIRECTORY and names the image in CPACK_EXTERNAL_BUILT_PACKAGES,
# from where CPack copies it to the package folder (beside the .json metadata
# file the generator writes in any case).
#
# From CPack's own variables:
#   CPACK_PACKAGE_NAME      --product (CPACK_CAPSEL_SFX_PRODUCT overrides it)
#   CPACK_PACKAGE_VERSION   --file-version, its numbers padded to four
#                           (2.1 gives 2.1.0.0, 2.1.0-rc1 gives 2.1.0.0;
#                           CPACK_CAPSEL_SFX_FILE_VERSION overrides it)
#   CPACK_PACKAGE_ICON      --icon when it names an .ico file
#                           (CPACK_CAPSEL_SFX_ICON overrides it)
#   CPACK_PACKAGE_FILE_NAME the image's name, with ".exe"
#                           (CPACK_CAPSEL_SFX_OUTPUT overrides it)
# Options of the image:
#   CPACK_CAPSEL_SFX_RUN        --run "PROGRAM [ARGS]", PROGRAM a path in the tree
#   CPACK_CAPSEL_SFX_TEMP       true: --temp
#   CPACK_CAPSEL_SFX_SIGN       --sign "COMMAND"
#   CPACK_CAPSEL_SFX_OPTIONS    a list of further build options, each item one
#                               argument (for example "--folder;%ProgramFiles%\\App")
#   CPACK_CAPSEL_SFX_EXECUTABLE the capsel-sfx program (find_package sets it)
#
# Values go to the program as arguments of their own: no shell reads them.

if(CMAKE_VERSION VERSION_LESS 3.19)
  message(FATAL_ERROR "capsel-sfx: the CPack External generator reports its packages from CMake 3.19 on; this is ${CMAKE_VERSION}")
endif()
if(NOT CPACK_EXTERNAL_ENABLE_STAGING)
  message(FATAL_ERROR "capsel-sfx: set CPACK_EXTERNAL_ENABLE_STAGING to ON: the image is built from the tree CPack installs")
endif()
# With components, CPack stages each in a folder of its own.
if(CPACK_COMPONENTS_ALL AND NOT CPACK_MONOLITHIC_INSTALL)
  message(FATAL_ERROR "capsel-sfx: the components ${CPACK_COMPONENTS_ALL} are staged apart and an image holds one tree: set CPACK_MONOLITHIC_INSTALL to ON")
endif()

if(NOT CPACK_CAPSEL_SFX_EXECUTABLE)
  include("${CMAKE_CURRENT_LIST_DIR}/capsel-sfx-config.cmake")
  set(CPACK_CAPSEL_SFX_EXECUTABLE "${CAPSEL_SFX_EXECUTABLE}")
endif()
if(NOT EXISTS "${CPACK_CAPSEL_SFX_EXECUTABLE}")
  message(FATAL_ERROR "capsel-sfx: ${CPACK_CAPSEL_SFX_EXECUTABLE}: no such program (CPACK_CAPSEL_SFX_EXECUTABLE)")
endif()

if(DEFINED CPACK_CAPSEL_SFX_OUTPUT)
  set(_capsel_name "${CPACK_CAPSEL_SFX_OUTPUT}")
else()
  set(_capsel_name "${CPACK_PACKAGE_FILE_NAME}.exe")
endif()
if(_capsel_name STREQUAL "" OR _capsel_name MATCHES "[/\\]")
  message(FATAL_ERROR "capsel-sfx: CPACK_CAPSEL_SFX_OUTPUT \"${_capsel_name}\" is not a file name (CPack puts the image in the package folder)")
endif()
set(_capsel_image "${CPACK_TOPLEVEL_DIRECTORY}/${_capsel_name}")

if(DEFINED CPACK_CAPSEL_SFX_PRODUCT)
  set(_capsel_product "${CPACK_CAPSEL_SFX_PRODUCT}")
else()
  set(_capsel_product "${CPACK_PACKAGE_NAME}")
endif()

if(DEFINED CPACK_CAPSEL_SFX_FILE_VERSION)
  set(_capsel_version "${CPACK_CAPSEL_SFX_FILE_VERSION}")
elseif(CPACK_PACKAGE_VERSION MATCHES "^([0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?)([^.0-9].*)?$")
  set(_capsel_version "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "\\." _capsel_dots "${_capsel_version}")
  list(LENGTH _capsel_dots _capsel_count)
  while(_capsel_count LESS 3)
    string(APPEND _capsel_version ".0")
    math(EXPR _capsel_count "${_capsel_count} + 1")
  endwhile()
else()
  message(FATAL_ERROR "capsel-sfx: CPACK_PACKAGE_VERSION \"${CPACK_PACKAGE_VERSION}\" is not up to four numbers: set CPACK_CAPSEL_SFX_FILE_VERSION (X.Y.Z.W)")
endif()

set(_capsel_icon "")
if(DEFINED CPACK_CAPSEL_SFX_ICON)
  set(_capsel_icon "${CPACK_CAPSEL_SFX_ICON}")
elseif(CPACK_PACKAGE_ICON)
  # Other generators take a bitmap here; only an icon file can be the image's.
  string(TOLOWER "${CPACK_PACKAGE_ICON}" _capsel_lower)
  if(_capsel_lower MATCHES "\\.ico$")
    set(_capsel_icon "${CPACK_PACKAGE_ICON}")
  else()
    message(WARNING "capsel-sfx: CPACK_PACKAGE_ICON ${CPACK_PACKAGE_ICON} is not an .ico file: the image keeps the stub's icon (CPACK_CAPSEL_SFX_ICON names one for it)")
  endif()
endif()

set(_capsel_command "${CPACK_CAPSEL_SFX_EXECUTABLE}" build "${CPACK_TEMPORARY_DIRECTORY}"
  -o "${_capsel_image}" -q --product "${_capsel_product}" --file-version "${_capsel_version}")
if(NOT _capsel_icon STREQUAL "")
  list(APPEND _capsel_command --icon "${_capsel_icon}")
endif()
if(DEFINED CPACK_CAPSEL_SFX_RUN)
  list(APPEND _capsel_command --run "${CPACK_CAPSEL_SFX_RUN}")
endif()
if(CPACK_CAPSEL_SFX_TEMP)
  list(APPEND _capsel_command --temp)
endif()
if(DEFINED CPACK_CAPSEL_SFX_SIGN)
  list(APPEND _capsel_command --sign "${CPACK_CAPSEL_SFX_SIGN}")
endif()
list(APPEND _capsel_command ${CPACK_CAPSEL_SFX_OPTIONS})

# The program's messages go to CPack's output as they come.
execute_process(COMMAND ${_capsel_command} RESULT_VARIABLE _capsel_result)
if(NOT _capsel_result EQUAL 0)
  message(FATAL_ERROR "capsel-sfx: building ${_capsel_name} failed (${_capsel_result})")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${_capsel_image}")
