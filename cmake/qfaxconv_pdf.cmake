# The converter's PDF container (tools/qfax/pdf.cpp) as a module of its own, qfaxconv-pdf.so,
# which the converter loads on the first PDF it reads or writes (tools/qfax/pdf_loader.cpp), so
# that libqpdf and what it needs are not loaded by jobs without a PDF.  It sits beside the
# converter library in both trees (and beside qfax in the build tree) and exports only its entry.
add_library(qfaxconv_pdf MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tools/qfax/pdf.cpp)
target_link_libraries(qfaxconv_pdf PRIVATE qfaxconv_static PkgConfig::QFX_QPDF)
qfx_qpdf_cxx17(qfaxconv_pdf)
set_target_properties(qfaxconv_pdf PROPERTIES OUTPUT_NAME qfaxconv-pdf PREFIX "" SUFFIX ".so"
  INSTALL_RPATH "$ORIGIN")
target_link_options(qfaxconv_pdf PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/qfaxconv_pdf.map)
set_property(TARGET qfaxconv_pdf APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/cmake/qfaxconv_pdf.map)
install(TARGETS qfaxconv_pdf LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Whoever runs the converter needs the module built.
add_dependencies(qfaxconv qfaxconv_pdf)
