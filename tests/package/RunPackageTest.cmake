# Script mode: install BUILD_DIR into WORK_DIR/prefix, configure and build the
# consumer in CONSUMER_DIR against that prefix, and run it.
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Only the public interface is installed: the engine's internal headers stay
# in the source tree.
foreach(internal archive/Crc32.h archive/NullStream.h archive/ZAStrFunc.h archive/AesTransform.h platform/EngineLock.h)
  if(EXISTS ${prefix}/include/zaarchive/${internal})
    message(FATAL_ERROR "internal header installed: ${internal}")
  endif()
endforeach()

# A sanitized library needs a sanitized consumer.
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_CXX_FLAGS=${flags}
    -DCMAKE_EXE_LINKER_FLAGS=${flags}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/za_consumer ${WORK_DIR})
if(NOT run_output MATCHES "consumer ok")
  message(FATAL_ERROR "unexpected consumer output:\n${run_output}")
endif()
message(STATUS "${run_output}")
