# What `cmake --install` puts under the prefix, and how programs outside this
# project find it there:
#
#   bin/                 lumoctl, lumolog
#   include/zdrv/        the public API, zdrv_version.h, the board's API
#                        (zvx_board.h) and, with ZDRV_SIM, the simulated
#                        chip's call (zsim_api.h)
#   lib/                 libzdrv.a (every layer of the driver), libzdrv_os.a
#                        (the OS seam), libzdrv_board.a (the development
#                        board, linked whole); with ZDRV_SIM libzdrv_sim.a,
#                        libzdrv_sim_os.a and libzdrv_sim_firmware.a
#   lib/cmake/zdrv/      zdrvConfig.cmake: find_package(zdrv) gives zdrv::zdrv,
#                        zdrv::board and, with ZDRV_SIM, zdrv::sim and
#                        zdrv::firmware
#   lib/pkgconfig/       zdrv.pc, zdrv-board.pc and, with ZDRV_SIM, zdrv-sim.pc
#
# The archives are C++: a C program links them with the C++ runtime (the
# CMake package does this through the C++ linker, the pkg-config files name
# the runtime). A driver built with the sanitizers asks every program that
# links it for their runtime, both ways.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZDRV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zdrv)
set(ZDRV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zdrv)
set(ZDRV_INSTALL_PCDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

file(GLOB ZDRV_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${ZDRV_PUBLIC_HEADERS} ${PROJECT_BINARY_DIR}/generated/zdrv_version.h
        DESTINATION ${ZDRV_INSTALL_INCLUDEDIR})

target_include_directories(zdrv INTERFACE $<INSTALL_INTERFACE:${ZDRV_INSTALL_INCLUDEDIR}>)
set_target_properties(zvl_os PROPERTIES OUTPUT_NAME zdrv_os EXPORT_NAME os)
set(ZDRV_INSTALL_TARGETS zdrv zvl_os zdrv_board_archive zdrv_board_whole)
if(ZDRV_SIM)
  install(FILES ${PROJECT_SOURCE_DIR}/sim/zsim_api.h DESTINATION ${ZDRV_INSTALL_INCLUDEDIR})
  set_target_properties(zsim PROPERTIES OUTPUT_NAME zdrv_sim EXPORT_NAME sim)
  set_target_properties(zsim_os PROPERTIES OUTPUT_NAME zdrv_sim_os EXPORT_NAME sim_os)
  set_target_properties(zsim_firmware PROPERTIES OUTPUT_NAME zdrv_sim_firmware EXPORT_NAME firmware)
  list(APPEND ZDRV_INSTALL_TARGETS zsim zsim_os zsim_firmware)
endif()
install(TARGETS ${ZDRV_INSTALL_TARGETS} EXPORT zdrvTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS lumoctl lumolog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The CMake package.
install(EXPORT zdrvTargets NAMESPACE zdrv:: DESTINATION ${ZDRV_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zdrvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/zdrvConfig.cmake INSTALL_DESTINATION ${ZDRV_INSTALL_CMAKEDIR})
# Before 1.0 a new minor version may change the API.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zdrvConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zdrvConfig.cmake ${PROJECT_BINARY_DIR}/package/zdrvConfigVersion.cmake
        DESTINATION ${ZDRV_INSTALL_CMAKEDIR})

# The pkg-config files find the prefix from their own place, so an install
# with `cmake --install --prefix` elsewhere than the configured prefix works.
file(RELATIVE_PATH ZDRV_PC_TO_PREFIX /prefix/${ZDRV_INSTALL_PCDIR} /prefix)
set(ZDRV_PC_LIBS "-pthread -lstdc++ -lm")
if(ZDRV_SANITIZER_LINK)
  string(PREPEND ZDRV_PC_LIBS "${ZDRV_SANITIZER_LINK} ")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang links the sanitizers' C++ parts only for a C++ program.
    string(PREPEND ZDRV_PC_LIBS "-fsanitize-link-c++-runtime ")
  endif()
endif()
set(ZDRV_PC_FILES zdrv zdrv-board)
if(ZDRV_SIM)
  list(APPEND ZDRV_PC_FILES zdrv-sim)
endif()
foreach(pc ${ZDRV_PC_FILES})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc DESTINATION ${ZDRV_INSTALL_PCDIR})
endforeach()
