# Writes the metering macros of bench_road_meter.h: one line for every
# function of the driver (ZV_*) or the board library (ZVX_*) that
# bridgedemo's sources call, so a call the program gains is metered without
# a list to keep by hand. A name followed at once by "(" counts as a call
# (names with a second underscore are the status macros, never calls).
#   cmake -DSOURCES=a.cpp|b.cpp -DOUT=calls.h -P bench_road_calls.cmake
string(REPLACE "|" ";" sources "${SOURCES}")
set(names)
foreach(source ${sources})
  file(READ ${source} text)
  string(REGEX MATCHALL "ZVX?_[A-Za-z0-9]+\\(" found "${text}")
  list(APPEND names ${found})
endforeach()
list(TRANSFORM names REPLACE "\\($" "")
list(REMOVE_DUPLICATES names)
list(SORT names)
set(out "// Generated from bridgedemo's sources by bench/bench_road_calls.cmake.\n")
foreach(name ${names})
  string(APPEND out "#define ${name}(...) ZVB_METERED(${name}, __VA_ARGS__)\n")
endforeach()
# Rewritten only when it changes, so the road is not rebuilt for nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE ${OUT} "${out}")
