# Each fuzz target also builds as a plain program that replays its seed corpus under CTest
# (in the sanitizer build too), so the seeds stay clean between fuzzing runs.
find_package(TIFF REQUIRED)
file(GLOB QFX_REPLAY_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)
foreach(src ${QFX_REPLAY_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz_replay_${name} ${src} ${PROJECT_SOURCE_DIR}/fuzz/replay/replay_main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/new_block_fill.cpp)
  target_include_directories(fuzz_replay_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_replay_${name} PRIVATE qffaxu_static)
  if(name MATCHES "^qfax_" OR name MATCHES "_libtiff$")
    target_link_libraries(fuzz_replay_${name} PRIVATE PkgConfig::LIBTIFF)
  endif()
  add_test(NAME fuzz_replay.${name}
    COMMAND fuzz_replay_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 600)
endforeach()

# The PDF reader's replay links the PDF library.
if(TARGET fuzz_replay_pdf_read)
  target_link_libraries(fuzz_replay_pdf_read PRIVATE PkgConfig::QFX_QPDF)
  qfx_qpdf_cxx17(fuzz_replay_pdf_read)
endif()

# The PNG reader's replay links libpng.
if(TARGET fuzz_replay_png_read)
  target_link_libraries(fuzz_replay_png_read PRIVATE PkgConfig::QFX_PNG)
endif()
