# Installs the build into a fresh prefix the way `make install` does (staged,
# then moved into place), builds examples/consumer/ and a trading program of
# each deliverable against the package with find_package(QuilDceMdApi), and
# runs them.
# -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DPROJECT_DIR= -DGENERATOR= -DCXX= -DTIMEOUT_SCALE=
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/src ${WORK_DIR}/run)
run(${PROJECT_DIR}/cmake/install-staged.sh ${BUILD_DIR} ${WORK_DIR}/prefix)
file(GLOB leftovers LIST_DIRECTORIES true ${WORK_DIR}/.prefix.*)
if(leftovers)
  message(FATAL_ERROR "the staging folder stayed beside the prefix: ${leftovers}")
endif()

foreach(header QuilDceMdApi.h QuilDceMdStruct.h)
  if(NOT EXISTS ${WORK_DIR}/prefix/include/QuilDceMdApi/${header})
    message(FATAL_ERROR "${header} not installed under include/QuilDceMdApi")
  endif()
endforeach()

# examples/consumer/ as it is, the way the README builds it.
run(${CMAKE_COMMAND} -S ${PROJECT_DIR}/examples/consumer -B ${WORK_DIR}/consumer -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
math(EXPR event_wait "30 * ${TIMEOUT_SCALE}")
run(${SOURCE_DIR}/package/run-consumer.sh ${WORK_DIR}/consumer/consumer ${PROJECT_DIR}/examples/manager.ini
  ${WORK_DIR}/consumer-run ${event_wait})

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
