# Installs the built tree, builds small C programs against it (CMake package and pkg-config)
# and imports the installed Python package.
set(QFX_CONSUMER_FLAGS "")
if(QFX_SANITIZE)
  set(QFX_CONSUMER_FLAGS "-fsanitize=${QFX_SANITIZE}")
endif()
add_test(NAME install.consumer
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-check -DC_COMPILER=${CMAKE_C_COMPILER}
    -DGENERATOR=${CMAKE_GENERATOR} "-DFLAGS=${QFX_CONSUMER_FLAGS}"
    "-DPYTHON=$<$<TARGET_EXISTS:_qffaxu>:${Python3_EXECUTABLE}>"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/check_install.cmake)
set_tests_properties(install.consumer PROPERTIES TIMEOUT 300)

# The Python package installed by pip into a venv of the same interpreter, built from a copy of
# the source distribution's files by the package's own CMake build (once per test run: only in
# the build that has the package).
if(TARGET _qffaxu)
  add_test(NAME install.pip COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/consumer/check_pip.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/pip-check ${Python3_EXECUTABLE})
  set_tests_properties(install.pip PROPERTIES TIMEOUT 900)
endif()
