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

# Its .pc file is made by cmake/install.cmake, beside qffaxu.pc.
