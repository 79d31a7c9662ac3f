# Installs the build into a fresh prefix, builds a trading program against the
# package with find_package(QuilDceMdApi), and runs it with both deliverables.
# -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DGENERATOR= -DCXX=
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/src ${WORK_DIR}/run)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)

foreach(header QuilDceMdApi.h QuilDceMdStruct.h)
  if(NOT EXISTS ${WORK_DIR}/prefix/include/QuilDceMdApi/${header})
    message(FATAL_ERROR "${header} not installed under include/QuilDceMdApi")
  endif()
endforeach()

configure_file(${SOURCE_DIR}/package/Consumer.cmake.in ${WORK_DIR}/src/CMakeLists.txt COPYONLY)
configure_file(${SOURCE_DIR}/TradingProgram.cpp ${WORK_DIR}/src/TradingProgram.cpp COPYONLY)
run(${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
foreach(program trading_shared trading_static)
  execute_process(COMMAND ${WORK_DIR}/build/${program} WORKING_DIRECTORY ${WORK_DIR}/run
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${program}: ${out}")
endforeach()
