# Installs the build tree into a scratch prefix, then builds and runs tests/consumer against it,
# once through find_package(Qffaxu) and once through pkg-config, and imports the installed
# Python package.
# Arguments (-D): BUILD_DIR, SOURCE_DIR, WORK_DIR, C_COMPILER, GENERATOR, FLAGS (optional),
# PYTHON (the interpreter the package was built for; empty when it was not built).
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f include/qffaxu/qffaxu.h include/qffaxu/qffaxu_types.h include/qffaxu/qffaxu_host.h
    include/qffaxu/qfaxconv.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The converter, runnable from its installed place, and its manual page.
if(EXISTS ${BUILD_DIR}/qfax)
  foreach(f bin/qfax share/man/man1/qfax.1)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  run(${prefix}/bin/qfax --version)
  # A job loads no container library it does not use; PDF and TIFF jobs find the installed modules.
  run(${CMAKE_COMMAND} -E env LD_DEBUG=libs ${prefix}/bin/qfax --version)
  if(run_output MATCHES "libqpdf|libtiff|libpng")
    message(FATAL_ERROR "qfax --version loads a container library:\n${run_output}")
  endif()
  if(NOT run_output MATCHES "calling init")
    message(FATAL_ERROR "LD_DEBUG=libs shows no libraries; the check above proves nothing")
  endif()
  file(WRITE ${WORK_DIR}/page.pbm "P1\n8 2\n1 0 1 0 1 0 1 0\n0 1 0 1 0 1 0 1\n")
  foreach(kind pdf tif png)
    run(${prefix}/bin/qfax ${WORK_DIR}/page.pbm ${WORK_DIR}/page.${kind})
    run(${prefix}/bin/qfax ${WORK_DIR}/page.${kind} ${WORK_DIR}/back.pbm)
    file(READ ${WORK_DIR}/back.pbm back HEX)
    if(NOT back STREQUAL "50340a3820320aaa55")
      message(FATAL_ERROR "the installed qfax does not give the page back through ${kind}: ${back}")
    endif()
  endforeach()
  find_program(MAN_PROGRAM man)
  if(MAN_PROGRAM)
    execute_process(COMMAND ${MAN_PROGRAM} -l ${prefix}/share/man/man1/qfax.1
      RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT page MATCHES "EXIT STATUS")
      message(FATAL_ERROR "man cannot show the installed qfax.1 (${rc})")
    endif()
  endif()
endif()

# find_package
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/cmake-consumer -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_C_FLAGS=${FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-consumer)
run(${WORK_DIR}/cmake-consumer/consumer)
message(STATUS "find_package consumer: ${run_output}")
file(MAKE_DIRECTORY ${WORK_DIR}/conv-cmake)
run(${WORK_DIR}/cmake-consumer/conv_consumer ${WORK_DIR}/conv-cmake)
message(STATUS "find_package converter consumer: ${run_output}")

# pkg-config, from a copy of the tree in another place: the .pc file must follow its tree.
file(COPY ${prefix}/ DESTINATION ${WORK_DIR}/moved)
file(GLOB_RECURSE pc_files ${WORK_DIR}/moved/qffaxu.pc)
list(LENGTH pc_files n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one installed qffaxu.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
find_program(PKG_CONFIG pkg-config REQUIRED)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --cflags --libs qffaxu)
string(STRIP "${run_output}" pc_flags)
if(NOT pc_flags MATCHES "-lQffaxu" OR NOT pc_flags MATCHES "-lQkrnu"
   OR NOT pc_flags MATCHES "-I${WORK_DIR}/moved/")
  message(FATAL_ERROR "unexpected pkg-config flags: ${pc_flags}")
endif()
separate_arguments(pc_list UNIX_COMMAND "${pc_flags}")
separate_arguments(flag_list UNIX_COMMAND "${FLAGS}")
string(REGEX MATCH "-L([^ ]+)" _ "${pc_flags}")
set(libdir ${CMAKE_MATCH_1})
run(${C_COMPILER} ${flag_list} ${SOURCE_DIR}/tests/consumer/consumer.c ${pc_list}
  -Wl,-rpath,${libdir} -o ${WORK_DIR}/pc-consumer)
run(${WORK_DIR}/pc-consumer)
message(STATUS "pkg-config consumer: ${run_output}")

# The converter library through its own .pc file.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --cflags --libs qfaxconv)
string(STRIP "${run_output}" pc_flags)
if(NOT pc_flags MATCHES "-lqfaxconv" OR NOT pc_flags MATCHES "-I${WORK_DIR}/moved/")
  message(FATAL_ERROR "unexpected pkg-config flags for qfaxconv: ${pc_flags}")
endif()
separate_arguments(pc_list UNIX_COMMAND "${pc_flags}")
run(${C_COMPILER} ${flag_list} ${SOURCE_DIR}/tests/consumer/conv_consumer.c ${pc_list}
  -Wl,-rpath,${libdir} -o ${WORK_DIR}/pc-conv-consumer)
file(MAKE_DIRECTORY ${WORK_DIR}/conv-pc)
run(${WORK_DIR}/pc-conv-consumer ${WORK_DIR}/conv-pc)
message(STATUS "pkg-config converter consumer: ${run_output}")

# The Python package, where the interpreter looks under the prefix, finding the
# installed libraries (not the build tree's) from its own place.
if(PYTHON)
  file(GLOB_RECURSE py_init ${prefix}/__init__.py)
  list(FILTER py_init INCLUDE REGEX "/qffaxu/__init__\\.py$")
  list(LENGTH py_init n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one installed qffaxu package, found: ${py_init}")
  endif()
  get_filename_component(py_pkg ${py_init} DIRECTORY)
  get_filename_component(py_dir ${py_pkg} DIRECTORY)
  file(GLOB py_ext ${py_pkg}/_qffaxu*.so)
  if(NOT py_ext OR NOT EXISTS ${py_pkg}/archive.py)
    message(FATAL_ERROR "the installed package lacks its module or archive.py: ${py_pkg}")
  endif()
  set(script [=[
import sys, numpy, qffaxu, qffaxu.archive
prefix = sys.argv[1]
assert qffaxu.__file__.startswith(prefix), qffaxu.__file__
assert qffaxu._qffaxu.__file__.startswith(prefix), qffaxu._qffaxu.__file__
with open("/proc/self/maps") as f:
    libs = {line.split()[-1] for line in f if "libqfaxconv" in line}
assert libs and all(l.startswith(prefix) for l in libs), libs
image = numpy.ones((20, 50), dtype=bool)
image[5:9, 10:30] = False
assert (qffaxu.decode(qffaxu.encode(image, "g4"), "g4", 50, 20) == image).all()
print("installed package: ok")
]=])
  run(${CMAKE_COMMAND} -E env PYTHONPATH=${py_dir} PYTHONDONTWRITEBYTECODE=1
    ${PYTHON} -c "${script}" ${prefix})
  message(STATUS "${run_output}")
endif()
