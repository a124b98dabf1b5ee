# cmake -DSOURCE=<tree> -DWORK=<folder> -DCOMPILER=<c++> -DGENERATOR=<generator> -P build_under_a_spaced_path.cmake
#
# Copies the library's sources to "<folder>/a folder/the project", configures
# them there and builds the support archive, make_phantom (which links it)
# and one member of each imaging archive, then runs make_phantom: a compile
# or link flag that splits a path at its spaces fails here.  The copy is
# removed afterwards, whatever the outcome.

if(NOT SOURCE OR NOT WORK OR NOT COMPILER OR NOT GENERATOR)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<tree> -DWORK=<folder> -DCOMPILER=<c++> -DGENERATOR=<generator> -P build_under_a_spaced_path.cmake")
endif()

set(top "${WORK}/a folder")
set(copy "${top}/the project")
set(build "${copy}/build dir")
file(REMOVE_RECURSE "${top}")
file(MAKE_DIRECTORY "${copy}")
foreach(entry CMakeLists.txt support imaging tools)
  file(COPY "${SOURCE}/${entry}" DESTINATION "${copy}")
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE "${top}")
    message(FATAL_ERROR "${what} failed (${status}) under \"${copy}\":\n${out}")
  endif()
endfunction()

run("configuring" "${CMAKE_COMMAND}" -G "${GENERATOR}" -S "${copy}" -B "${build}" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_CXX_COMPILER=${COMPILER}" -DIMAGING_BUILD_TESTS=OFF)
run("building make_phantom" "${CMAKE_COMMAND}" --build "${build}" --parallel 2 --target make_phantom)
if(GENERATOR MATCHES "Ninja")
  run("compiling a member of each imaging archive" "${CMAKE_COMMAND}" --build "${build}" --target
      imaging/CMakeFiles/imaging.dir/volumes/weights.cpp.o
      imaging/CMakeFiles/imaging_shrinkplan.dir/volumes/weights.cpp.o)
else()
  run("compiling a member of each imaging archive" "${CMAKE_COMMAND}" --build "${build}/imaging" --target
      volumes/weights.cpp.o)
endif()
run("running make_phantom" "${build}/tools/make_phantom" 8 8 8 "${copy}/head.img")
file(SIZE "${copy}/head.img" size)
file(REMOVE_RECURSE "${top}")
if(NOT size EQUAL 512)
  message(FATAL_ERROR "make_phantom wrote ${size} bytes, not 512")
endif()
