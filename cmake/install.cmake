# Package files for users of an installed tree:
#   CMake:      find_package(Qffaxu) -> Qffaxu::Qffaxu (the filter) and Qffaxu::Qkrnu (the host kernel)
#   pkg-config: pkg-config --cflags --libs qffaxu
include(CMakePackageConfigHelpers)

set(QFX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Qffaxu)

# The installed filter finds the kernel beside itself.
set_target_properties(Qffaxu PROPERTIES INSTALL_RPATH "$ORIGIN")

install(EXPORT QffaxuTargets NAMESPACE Qffaxu:: FILE QffaxuTargets.cmake
  DESTINATION ${QFX_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QffaxuConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QffaxuConfig.cmake INSTALL_DESTINATION ${QFX_INSTALL_CMAKEDIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QffaxuConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QffaxuConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/QffaxuConfigVersion.cmake DESTINATION ${QFX_INSTALL_CMAKEDIR})

# The .pc files (qffaxu.pc, and qfaxconv.pc with the converter library) locate the prefix from
# their own place, so an installed tree can be moved.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QFX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QFX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(QFX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH QFX_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" QFX_PC_UP "${QFX_PC_UP}")
  set(QFX_PC_PREFIX "\${pcfiledir}/${QFX_PC_UP}")
  set(QFX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(QFX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(QFX_PC_FILES qffaxu)
if(TARGET qfaxconv)
  list(APPEND QFX_PC_FILES qfaxconv)
endif()
foreach(pc ${QFX_PC_FILES})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
