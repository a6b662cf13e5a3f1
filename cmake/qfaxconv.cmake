# The converter library: the C entry points of include/qffaxu/qfaxconv.h over the
# converter's objects.  Users of an installed tree:
#   CMake:      find_package(Qffaxu) -> Qffaxu::qfaxconv
#   pkg-config: pkg-config --cflags --libs qfaxconv
add_library(qfaxconv SHARED $<TARGET_OBJECTS:qfaxconv_objects>)
target_include_directories(qfaxconv PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(qfaxconv PRIVATE ${QFX_CONVERTER_LIBS})
set_target_properties(qfaxconv PROPERTIES OUTPUT_NAME qfaxconv VERSION ${PROJECT_VERSION}
  SOVERSION 0 INSTALL_RPATH "$ORIGIN")
# Only the qfc_ entry points leave the library.
target_link_options(qfaxconv PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/qfaxconv.map)
set_property(TARGET qfaxconv APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/qfaxconv.map)

install(TARGETS qfaxconv EXPORT QffaxuTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The .pc file finds the prefix from its own place, as qffaxu.pc does.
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
configure_file(${CMAKE_CURRENT_LIST_DIR}/qfaxconv.pc.in ${CMAKE_CURRENT_BINARY_DIR}/qfaxconv.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qfaxconv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
