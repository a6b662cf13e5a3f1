# The converter's containers that need a library of their own, each a module qfaxconv-NAME.so
# (its sources in tools/qfaxconv over the converter's static objects and the library) that the converter
# loads on the first page it reads or writes in that container (tools/qfaxconv/container_loader.cpp),
# so that a job loads only the libraries it uses.  The modules sit beside the converter library in
# both trees (and beside qfax in the build tree) and export only their entry.  Each module's
# sources are QFX_CONTAINER_SOURCES_NAME, for the tests that build them in.
set(QFX_CONTAINER_MODULES "")
set(QFX_CONTAINER_SOURCES_tiff tiff.cpp tiff_read.cpp tiff_write.cpp)
set(QFX_CONTAINER_SOURCES_png png.cpp)
set(QFX_CONTAINER_SOURCES_pdf pdf.cpp pdf_content.cpp pdf_image.cpp pdf_read.cpp pdf_recover.cpp pdf_write.cpp)
foreach(name tiff png pdf)
  list(TRANSFORM QFX_CONTAINER_SOURCES_${name} PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tools/qfaxconv/)
endforeach()
function(qfx_container_module name)
  add_library(qfaxconv_${name} MODULE ${QFX_CONTAINER_SOURCES_${name}})
  # libstdc++ ahead of the converter's archive: a module compiled as C++17 (qfx_qpdf_cxx17) calls
  # std::string members that C++20 objects of the archive also carry, and the archive must not be
  # searched for them (that would bring in the converter's own container factories).
  target_link_libraries(qfaxconv_${name} PRIVATE $<$<CXX_COMPILER_ID:Clang>:stdc++> qfaxconv_static
    ${ARGN})
  set_target_properties(qfaxconv_${name} PROPERTIES OUTPUT_NAME qfaxconv-${name} PREFIX ""
    SUFFIX ".so" INSTALL_RPATH "$ORIGIN")
  target_link_options(qfaxconv_${name} PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/qfaxconv_module.map)
  set_property(TARGET qfaxconv_${name} APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/qfaxconv_module.map)
  install(TARGETS qfaxconv_${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Whoever runs the converter needs the module built.
  add_dependencies(qfaxconv qfaxconv_${name})
  set(QFX_CONTAINER_MODULES ${QFX_CONTAINER_MODULES} qfaxconv_${name} PARENT_SCOPE)
endfunction()
qfx_container_module(tiff PkgConfig::LIBTIFF)
qfx_container_module(png PkgConfig::QFX_PNG)
qfx_container_module(pdf PkgConfig::QFX_QPDF)
qfx_qpdf_cxx17(qfaxconv_pdf)
