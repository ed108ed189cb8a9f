# Compiler warnings as properties of our own targets, not as global flags, so
# that nothing leaks into a program that uses the installed libraries.
#
#   lunadel_target_warnings(TARGET)   warnings for one target
#   lunadel_warnings_everywhere()     warnings for every target that this
#                                     project's CMake files define (call once,
#                                     at the end of the top-level file)
#
# With LUNADEL_WERROR=ON every warning is an error; the test command turns it on.

option(LUNADEL_WERROR "Treat compiler warnings as errors" OFF)

function(lunadel_target_warnings target)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # Every override says so and every null pointer is nullptr; clang (the
  # sanitizer build) holds our code to it. The engine's headers are system
  # headers (FindIrrlicht.cmake) and stay out of it.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override -Wzero-as-null-pointer-constant>)
  endif()
  if(LUNADEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(_lunadel_warnings_in_directory dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    lunadel_target_warnings(${target})
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _lunadel_warnings_in_directory("${subdir}")
  endforeach()
endfunction()

function(lunadel_warnings_everywhere)
  _lunadel_warnings_in_directory("${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()
