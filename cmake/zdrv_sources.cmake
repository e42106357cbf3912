# The driver library, layer by layer. Each layer is one object library that
# sees only the headers of its own layer and the layers below it, so an include
# that runs upward fails to build:
#
#   platform            platform/          (and include/, the public API)
#   core + hardware     sources/core, sources/hardware
#   subsystems          sources/iw, layer_1, layer_2, zeltools, modules
#
# The driver core and the chip core call each other (the life cycle programs
# the hardware blocks, the blocks keep their records in the registry), so they
# share one include view; neither sees a subsystem. The subsystems plug into
# the core through the module table (sources/core/system/zvi_modules.h), whose
# rows are filled in sources/modules. `zdrv` is one archive of all the layers'
# objects. The board is not part of it: the driver asks the board only through
# platform/zvl_board.h, and a program links the board library of its board.

set(ZDRV_VIEWS ${CMAKE_BINARY_DIR}/include-views)

# zdrv_view(name dir...): a folder of links to the given sources/ folders,
# used as the include root "sources/" of one layer.
function(zdrv_view name)
  set(root ${ZDRV_VIEWS}/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(dir ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/sources/${dir})
      file(MAKE_DIRECTORY ${CMAKE_SOURCE_DIR}/sources/${dir})
    endif()
    if(NOT EXISTS ${root}/${dir})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/sources/${dir} ${root}/${dir} SYMBOLIC)
    endif()
  endforeach()
endfunction()

set(ZDRV_SUBSYSTEM_DIRS iw layer_1 layer_2 zeltools modules)
zdrv_view(core core hardware)
zdrv_view(subsystems core hardware ${ZDRV_SUBSYSTEM_DIRS})

# zdrv_layer(target view dir...): the object library of a layer.
function(zdrv_layer target view)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  if(NOT files)
    # An empty layer still needs one translation unit.
    set(files ${CMAKE_SOURCE_DIR}/cmake/zdrv_empty.cpp)
  endif()
  add_library(${target} OBJECT ${files})
  target_include_directories(${target} PRIVATE
    ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/platform ${view})
endfunction()

file(GLOB ZDRV_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/zvl_*.cpp)
list(REMOVE_ITEM ZDRV_PLATFORM_SOURCES ${CMAKE_SOURCE_DIR}/platform/zvl_os.cpp)
add_library(zdrv_platform OBJECT ${ZDRV_PLATFORM_SOURCES})
target_include_directories(zdrv_platform PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/platform)

zdrv_layer(zdrv_core ${ZDRV_VIEWS}/core sources/core)
zdrv_layer(zdrv_hardware ${ZDRV_VIEWS}/core sources/hardware)
set(ZDRV_SUBSYSTEM_PATHS)
foreach(dir ${ZDRV_SUBSYSTEM_DIRS})
  list(APPEND ZDRV_SUBSYSTEM_PATHS sources/${dir})
endforeach()
zdrv_layer(zdrv_subsystems ${ZDRV_VIEWS}/subsystems ${ZDRV_SUBSYSTEM_PATHS})
