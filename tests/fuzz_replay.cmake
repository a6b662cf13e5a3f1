# Each fuzz target also builds as a plain program that replays its seed corpus under CTest
# (in the sanitizer build too), so the seeds stay clean between fuzzing runs.
find_package(TIFF REQUIRED)
include(${PROJECT_SOURCE_DIR}/cmake/fuzz_target.cmake)
file(GLOB QFX_REPLAY_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)
foreach(src ${QFX_REPLAY_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz_replay_${name} ${src} ${PROJECT_SOURCE_DIR}/fuzz/replay/replay_main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/new_block_fill.cpp)
  qfx_fuzz_target_links(fuzz_replay_${name} ${name})
  add_test(NAME fuzz_replay.${name}
    COMMAND fuzz_replay_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 600)
endforeach()
