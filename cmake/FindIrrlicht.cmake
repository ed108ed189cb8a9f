# Finds the Irrlicht 3D engine (Debian's libirrlicht-dev ships headers and a
# shared library but no CMake package) and defines the imported target
# Irrlicht::Irrlicht with the engine's include folder and library.
#
#   find_package(Irrlicht REQUIRED)
#
# Hints: Irrlicht_ROOT, or IRRLICHT_INCLUDE_DIR and IRRLICHT_LIBRARY in the cache.
# Results: Irrlicht_FOUND, Irrlicht_VERSION (from IrrCompileConfig.h).

find_path(IRRLICHT_INCLUDE_DIR irrlicht.h PATH_SUFFIXES irrlicht)
find_library(IRRLICHT_LIBRARY Irrlicht)

if(IRRLICHT_INCLUDE_DIR AND EXISTS "${IRRLICHT_INCLUDE_DIR}/IrrCompileConfig.h")
  file(STRINGS "${IRRLICHT_INCLUDE_DIR}/IrrCompileConfig.h" _irr_version_line
    REGEX "^#define IRRLICHT_SDK_VERSION \"[^\"]*\"")
  string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" Irrlicht_VERSION "${_irr_version_line}")
  unset(_irr_version_line)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Irrlicht
  REQUIRED_VARS IRRLICHT_LIBRARY IRRLICHT_INCLUDE_DIR
  VERSION_VAR Irrlicht_VERSION)
mark_as_advanced(IRRLICHT_INCLUDE_DIR IRRLICHT_LIBRARY)

if(Irrlicht_FOUND AND NOT TARGET Irrlicht::Irrlicht)
  add_library(Irrlicht::Irrlicht UNKNOWN IMPORTED)
  set_target_properties(Irrlicht::Irrlicht PROPERTIES
    IMPORTED_LOCATION "${IRRLICHT_LIBRARY}"
    # The engine's headers are not warning-clean under -Wextra: as a system
    # folder they stay quiet in the programs that include them.
    INTERFACE_INCLUDE_DIRECTORIES "${IRRLICHT_INCLUDE_DIR}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${IRRLICHT_INCLUDE_DIR}")
endif()
