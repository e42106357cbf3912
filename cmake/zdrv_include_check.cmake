# The include lines that would step around the layers' include views
# (cmake/zdrv_sources.cmake). A view stops an include that names a higher
# layer's folder from the include root, but a path relative to the including
# file reaches any folder, and a view cannot give a clear message. So:
#
#   1. no source under sources/ includes a path that starts with ../;
#   2. a subsystem (sources/iw, layer_1, layer_2, zeltools) includes no other
#      subsystem's header, and the driver core and the chip core
#      (sources/core, sources/hardware) include none at all: what one
#      subsystem offers another goes through the module table or a header of
#      the core;
#   3. the programs' sources (app/) include the public API (include/), the
#      platform's public header and the simulated chip's, never a driver
#      folder.
#
# Each refusal names the file and the line. The check runs when the build is
# configured, again before the driver is compiled whenever a source changed
# (zdrv_include_check target), and as the CTest test include_paths:
#   cmake -DZDRV_ROOT=<checkout> -P cmake/zdrv_include_check.cmake

set(ZDRV_LAYERED_SUBSYSTEMS iw layer_1 layer_2 zeltools)
set(ZDRV_DRIVER_FOLDERS core hardware iw layer_1 layer_2 zeltools modules)

# Crossings allowed between two subsystems, as "folder=include prefix" (the
# folder's sources may include headers under the prefix): none. The Ethernet
# channels reach the packet channels' core through the packet module's
# services (core/system/zvi_enet_packet.h) and the tables' layouts the core
# declares (core/zvi_packet_tables.h).
set(ZDRV_INCLUDE_CROSSINGS "")

# zdrv_include_refusals(root var): the refusals, one "file:line: text" each.
function(zdrv_include_refusals root var)
  set(refusals)
  set(include_re "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  file(GLOB_RECURSE sources RELATIVE ${root}
    ${root}/sources/*.h ${root}/sources/*.hpp ${root}/sources/*.cpp ${root}/sources/*.c
    ${root}/app/*.h ${root}/app/*.cpp)
  list(SORT sources)
  string(JOIN "|" subsystems ${ZDRV_LAYERED_SUBSYSTEMS})
  string(JOIN "|" driver ${ZDRV_DRIVER_FOLDERS})
  foreach(src ${sources})
    # The folders this source may not name.
    set(banned)
    set(why)
    if(src MATCHES "^sources/(core|hardware)/")
      set(banned "${subsystems}|modules")
      set(why "the driver core and the chip core include no subsystem: a subsystem hands them what they need through the module table")
    elseif(src MATCHES "^sources/(${subsystems})/")
      set(own ${CMAKE_MATCH_1})
      set(others ${ZDRV_LAYERED_SUBSYSTEMS} modules)
      list(REMOVE_ITEM others ${own})
      string(JOIN "|" banned ${others})
      set(why "a subsystem includes no other subsystem: what it needs of another goes through the module table or a header of the core")
    elseif(src MATCHES "^app/")
      set(banned "${driver}")
      set(why "a program uses the public API (include/), not the driver's folders")
    endif()
    set(pattern "${include_re}\\.\\./")
    if(banned)
      set(pattern "${include_re}(\\.\\./|(${banned})/)")
    endif()
    file(STRINGS ${root}/${src} hits REGEX "${pattern}")
    if(NOT hits)
      continue()
    endif()
    set(allowed)
    foreach(crossing ${ZDRV_INCLUDE_CROSSINGS})
      string(REPLACE "=" ";" crossing "${crossing}")
      list(GET crossing 0 folder)
      list(GET crossing 1 prefix)
      string(FIND "${src}" "${folder}" at)
      if(at EQUAL 0)
        list(APPEND allowed "${include_re}${prefix}")
      endif()
    endforeach()
    # Only a source with a refused line is read line by line, for the numbers.
    file(STRINGS ${root}/${src} lines)
    set(n 0)
    foreach(line IN LISTS lines)
      math(EXPR n "${n} + 1")
      if(NOT line MATCHES "${pattern}")
        continue()
      endif()
      set(crossing_allowed FALSE)
      foreach(re ${allowed})
        if(line MATCHES "${re}")
          set(crossing_allowed TRUE)
        endif()
      endforeach()
      if(crossing_allowed)
        continue()
      endif()
      string(STRIP "${line}" shown)
      if(line MATCHES "${include_re}\\.\\./")
        list(APPEND refusals
          "${src}:${n}: ${shown}: an include path starts with ../ (name the header from its layer's include root: core/..., hardware/..., or the subsystem's own folder)")
      else()
        list(APPEND refusals "${src}:${n}: ${shown}: ${why}")
      endif()
    endforeach()
  endforeach()
  set(${var} ${refusals} PARENT_SCOPE)
endfunction()

# zdrv_include_check(root): fails with every refusal listed.
function(zdrv_include_check root)
  zdrv_include_refusals(${root} refusals)
  if(refusals)
    list(LENGTH refusals count)
    string(JOIN "\n  " text ${refusals})
    message(FATAL_ERROR "include check: ${count} include line(s) cross the layers:\n  ${text}\n")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND ZDRV_ROOT)
  zdrv_include_check(${ZDRV_ROOT})
  if(ZDRV_STAMP)
    file(TOUCH ${ZDRV_STAMP})
  endif()
  message(STATUS "include check: no include line crosses the layers")
endif()
