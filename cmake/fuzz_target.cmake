# What a fuzz target's program links, built for libFuzzer (fuzz/CMakeLists.txt) or as the replay of
# its seeds (tests/fuzz_replay.cmake): the fuzz and test helpers' headers and the codec; libtiff for
# the converter's targets (qfax_*) and the oracles (*_libtiff); the PDF library for pdf_read and
# libpng for png_read.
function(qfx_fuzz_target_links target name)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE qffaxu_static)
  if(name MATCHES "^qfax_" OR name MATCHES "_libtiff$")
    target_link_libraries(${target} PRIVATE PkgConfig::LIBTIFF)
  endif()
  if(name STREQUAL "pdf_read")
    target_link_libraries(${target} PRIVATE PkgConfig::QFX_QPDF)
    qfx_qpdf_cxx17(${target})
  elseif(name STREQUAL "png_read")
    target_link_libraries(${target} PRIVATE PkgConfig::QFX_PNG)
  endif()
endfunction()
