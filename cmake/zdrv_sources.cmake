# The driver library, layer by layer. Each layer is one object library that
# sees only the headers of its own layer and the layers below it, so an include
# that runs upward fails to build:
#
#   platform            platform/          (and include/, the public API)
#   core + hardware     sources/core, sources/hardware
#   subsystems          sources/iw, layer_1, layer_2, zeltools: each its own
#   module table        sources/modules
#
# The driver core and the chip core call each other (the life cycle programs
# the hardware blocks, the blocks keep their records in the registry), so they
# share one include view; neither sees a subsystem. Each subsystem sees its own
# folder and the two cores, never another subsystem: subsystems plug into the
# core, and reach each other, through the module table
# (sources/core/system/zvi_modules.h), whose rows are filled in
# sources/modules, the one folder that sees every subsystem. `zdrv` is one
# archive of all the layers' objects. The board is not part of it: the driver
# asks the board only through platform/zvl_board.h, and a program links the
# board library of its board. Includes that a view cannot stop (a path
# starting with ../) are refused by cmake/zdrv_include_check.cmake.

set(ZDRV_VIEWS ${PROJECT_BINARY_DIR}/include-views)

# The driver's and the simulated chip's sources are compiled a few at a time as
# one translation unit: each of the three builds (sanitized, cross, fuzz)
# otherwise starts some 250 compilers, each re-reading the same headers. A
# batch holds sources of one folder only, at most ZDRV_UNITY_BATCH of them, so
# a new source reshuffles only its own folder's batches (and their cache
# entries). File-local helpers (static functions, anonymous namespaces) then
# share a translation unit with their folder's neighbours: a clash of two such
# names is fixed by renaming one, or by listing the source in
# ZDRV_UNITY_SECOND (a second set of its folder's batches) or ZDRV_UNITY_APART
# (compiled on its own) below.
option(ZDRV_UNITY "Compile the driver's and the simulated chip's sources in batches of one translation unit" ON)
set(ZDRV_UNITY_BATCH 12 CACHE STRING "Most sources of one folder in one driver translation unit")

# Sources compiled on their own. The hash tables and the chip-memory free
# lists change often and independently: kept apart, a new file-local name
# there cannot clash with a neighbour's. The others bring a namespace's names
# into file scope (a using-directive of descriptor or register fields) whose
# names a neighbour's own directive also brings in, or that a neighbour
# defines for itself. Anywhere else a file-local name that meets a
# neighbour's is renamed instead, with a prefix of its own source
# (kTimerTaBase beside kTaBase).
set(ZDRV_UNITY_APART
  sources/core/hash/zvi_hash_table.cpp
  sources/iw/core/zvi_iw_hash.cpp
  sources/core/memory/zvi_mem_free_list.cpp
  sources/core/hash/zvi_new_hash_table.cpp
  sources/iw/core/zvi_iw_policer.cpp
  sources/core/host_io/zvi_host_receive_iw.cpp
  sources/core/host_io/zvi_host_send.cpp
  sources/core/host_io/zvi_host_send_chain.cpp
  sources/core/host_io/zvi_ring.cpp
  sources/core/host_io/zvi_sw_queue.cpp
  sources/hardware/zelvane3/zvi_hw_fmu_fifo.cpp
  sources/hardware/zelvane3/zvi_hw_fmu_reg.cpp
  sources/hardware/zelvane3/zvi_hw_fmu_special.cpp)

# Sources in a second set of their folder's batches, for the same reasons:
# each is kept from one neighbour in the first set.
set(ZDRV_UNITY_SECOND
  sources/core/host_io/zvi_host_receive.cpp
  sources/hardware/zelvane3/zvi_hw_fmu_fbp.cpp
  sources/hardware/zelvane3/zvi_hw_sa_device.cpp)

# zdrv_group_add(keys prefix key item): item appended to the list
# ${prefix}${key} in the caller's scope, and key to the list `keys` the first
# time it comes, so that the groups can be walked in the order they first
# appeared.
macro(zdrv_group_add keys prefix key item)
  if(NOT "${key}" IN_LIST ${keys})
    list(APPEND ${keys} ${key})
    set(${prefix}${key})
  endif()
  list(APPEND ${prefix}${key} ${item})
endmacro()

# zdrv_unity(target): batches the target's sources by folder (see above).
function(zdrv_unity target)
  if(NOT ZDRV_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(apart)
  foreach(src ${ZDRV_UNITY_APART})
    list(APPEND apart ${PROJECT_SOURCE_DIR}/${src})
  endforeach()
  set(second)
  foreach(src ${ZDRV_UNITY_SECOND})
    list(APPEND second ${PROJECT_SOURCE_DIR}/${src})
  endforeach()
  set(dirs)
  foreach(src ${sources})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${source_dir})
    if(NOT src MATCHES "\\.cpp$" OR src IN_LIST apart)
      continue()
    endif()
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(src IN_LIST second)
      string(APPEND rel /second)
    endif()
    string(MAKE_C_IDENTIFIER "${rel}" key)
    zdrv_group_add(dirs files_ ${key} ${src})
  endforeach()
  foreach(key ${dirs})
    # Near-equal batches of at most ZDRV_UNITY_BATCH sources, in name order.
    set(files ${files_${key}})
    list(SORT files)
    list(LENGTH files count)
    math(EXPR batches "(${count} + ${ZDRV_UNITY_BATCH} - 1) / ${ZDRV_UNITY_BATCH}")
    set(i 0)
    foreach(src ${files})
      math(EXPR batch "${i} * ${batches} / ${count}")
      set(group ${key}_${batch})
      set_property(SOURCE ${src} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP ${group})
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  # Each source names itself for error reports; the name stays its own.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
    UNITY_BUILD_CODE_AFTER_INCLUDE "#undef ZVI_SOURCE")
endfunction()

# zdrv_view(name dir...): a folder of links to the given sources/ folders,
# used as the include root "sources/" of one layer.
function(zdrv_view name)
  set(root ${ZDRV_VIEWS}/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(dir ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/sources/${dir})
      file(MAKE_DIRECTORY ${PROJECT_SOURCE_DIR}/sources/${dir})
    endif()
    if(NOT EXISTS ${root}/${dir})
      get_filename_component(parent ${root}/${dir} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/sources/${dir} ${root}/${dir} SYMBOLIC)
    endif()
  endforeach()
endfunction()

set(ZDRV_SUBSYSTEM_DIRS iw layer_1 layer_2 zeltools)
zdrv_view(core core hardware)
foreach(dir ${ZDRV_SUBSYSTEM_DIRS})
  zdrv_view(${dir} core hardware ${dir})
endforeach()
zdrv_view(modules core hardware ${ZDRV_SUBSYSTEM_DIRS} modules)

# zdrv_layer(target view dir...): the object library of a layer.
function(zdrv_layer target view)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  if(NOT files)
    # An empty layer still needs one translation unit.
    set(files ${PROJECT_SOURCE_DIR}/cmake/zdrv_empty.cpp)
  endif()
  add_library(${target} OBJECT ${files})
  target_include_directories(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/generated ${PROJECT_SOURCE_DIR}/platform ${view})
  # The fault knobs the tests turn (ZVI_*TestFail*) exist only in a build
  # with the tests; the archive a program ships with has none.
  if(ZDRV_BUILD_TESTS)
    target_compile_definitions(${target} PRIVATE ZDRV_TEST_HOOKS)
  endif()
  zdrv_unity(${target})
endfunction()

file(GLOB ZDRV_PLATFORM_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/zvl_*.cpp)
list(REMOVE_ITEM ZDRV_PLATFORM_SOURCES ${PROJECT_SOURCE_DIR}/platform/zvl_os.cpp)
add_library(zdrv_platform OBJECT ${ZDRV_PLATFORM_SOURCES})
target_include_directories(zdrv_platform PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/platform)
zdrv_unity(zdrv_platform)

zdrv_layer(zdrv_core ${ZDRV_VIEWS}/core sources/core)
zdrv_layer(zdrv_hardware ${ZDRV_VIEWS}/core sources/hardware)
set(ZDRV_SUBSYSTEM_TARGETS)
foreach(dir ${ZDRV_SUBSYSTEM_DIRS})
  zdrv_layer(zdrv_${dir} ${ZDRV_VIEWS}/${dir} sources/${dir})
  list(APPEND ZDRV_SUBSYSTEM_TARGETS zdrv_${dir})
endforeach()
zdrv_layer(zdrv_modules ${ZDRV_VIEWS}/modules sources/modules)
list(APPEND ZDRV_SUBSYSTEM_TARGETS zdrv_modules)
