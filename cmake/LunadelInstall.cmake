# What `cmake --install` puts under the prefix, and the package that other
# programs find with find_package(Lunadel CONFIG) or pkg-config.
#
#   include/lunadel/     the public headers (LUNADEL_PUBLIC_HEADERS, scene/CMakeLists.txt)
#   lib/                 the vegetation's static libraries
#   lib/cmake/Lunadel/   LunadelConfig.cmake, the imported targets, FindIrrlicht.cmake
#   lib/pkgconfig/       lunadel.pc
#   bin/                 the walk-through and the tools
#   share/lunadel/media  the scene's data files
#   share/doc/Lunadel    README.md, LICENSE, CHANGELOG.md, docs/ and examples/
#
# A new public library is added to the list below, a new public header to
# the list beside the sources in scene/CMakeLists.txt.

include(CMakePackageConfigHelpers)

# Installed libraries as TARGET:NAME; each becomes Lunadel::NAME.
set(LUNADEL_PUBLIC_LIBRARIES
  lunadel_wind:wind
  lunadel_grass:grass
  lunadel_treegen:treegen
  lunadel_billboard:billboard
  lunadel_treenode:treenode
  lunadel_scene:vegetation)

set(LUNADEL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Lunadel")

set(_lunadel_targets "")
set(_lunadel_archives "")
foreach(entry IN LISTS LUNADEL_PUBLIC_LIBRARIES)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 target)
  list(GET entry 1 name)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  else()
    target_include_directories(${target} PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    # Static libraries link in reverse order of use: the tree node before the generator.
    list(PREPEND _lunadel_archives "-l${target}")
  endif()
  # The same names inside this build, for code that is built both ways.
  add_library(Lunadel::${name} ALIAS ${target})
  list(APPEND _lunadel_targets ${target})
endforeach()

install(TARGETS ${_lunadel_targets} EXPORT LunadelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${LUNADEL_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lunadel)
install(EXPORT LunadelTargets NAMESPACE Lunadel:: DESTINATION ${LUNADEL_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LunadelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/LunadelConfig.cmake INSTALL_DESTINATION ${LUNADEL_CMAKE_DIR}
  PATH_VARS LUNADEL_MEDIA_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LunadelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/LunadelConfig.cmake
  ${PROJECT_BINARY_DIR}/LunadelConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindIrrlicht.cmake
  DESTINATION ${LUNADEL_CMAKE_DIR})

# pkg-config: the libraries in link order, then the engine.
list(JOIN _lunadel_archives " " LUNADEL_PC_LIBS)
# The prefix is found from the file's own place, so that --prefix at install time holds.
file(RELATIVE_PATH LUNADEL_PC_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" LUNADEL_PC_PREFIX "${LUNADEL_PC_PREFIX}")
get_filename_component(LUNADEL_PC_IRRLICHT_DIR "${IRRLICHT_LIBRARY}" DIRECTORY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/lunadel.pc.in ${PROJECT_BINARY_DIR}/lunadel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lunadel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs, their media and the documentation.
install(TARGETS lunadel lunadel-valley lunadel-bake lunadel-tree lunadel-impostors
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/media/ DESTINATION ${LUNADEL_MEDIA_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Beside the README as in the source tree, so that its links hold.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.xml")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
