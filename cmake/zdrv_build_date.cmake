# The build's date and time for the driver's identity and the zeltools list:
# the sources' own (SOURCE_DATE_EPOCH when set, else the last commit's), never
# the clock, so that two builds of the same sources are the same bytes. The
# configuration runs again when the checkout's HEAD moves.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(zdrv_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE zdrv_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE zdrv_git)
  if(NOT zdrv_git EQUAL 0 OR NOT zdrv_epoch MATCHES "^[0-9]+$")
    set(zdrv_epoch 0)
  endif()
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --absolute-git-dir
                  OUTPUT_VARIABLE zdrv_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE zdrv_git)
  if(zdrv_git EQUAL 0 AND EXISTS "${zdrv_git_dir}/logs/HEAD")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${zdrv_git_dir}/logs/HEAD")
  endif()
endif()
set(zdrv_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${zdrv_epoch}")
string(TIMESTAMP zdrv_month "%b" UTC)
string(TIMESTAMP zdrv_day "%d" UTC)
string(TIMESTAMP zdrv_year "%Y" UTC)
string(TIMESTAMP ZDRV_BUILD_TIME "%H:%M:%S" UTC)
if(zdrv_saved_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${zdrv_saved_epoch}")
endif()
# The compiler's date form: "Jun 28 2011", "Jun  8 2011".
string(REGEX REPLACE "^0" " " zdrv_day "${zdrv_day}")
set(ZDRV_BUILD_DATE "${zdrv_month} ${zdrv_day} ${zdrv_year}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zvi_build_date.h.in ${PROJECT_BINARY_DIR}/generated/zvi_build_date.h @ONLY)
