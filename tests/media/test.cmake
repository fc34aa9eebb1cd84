# spandsp's DTMF receiver and transmitter check our detector and generator from
# outside; without the library the test that needs it fails naming the package.
find_library(QUILM_SPANDSP_LIBRARY spandsp)
find_path(QUILM_SPANDSP_INCLUDE spandsp.h PATHS /usr/include/x86_64-linux-gnu)
if(QUILM_SPANDSP_LIBRARY AND QUILM_SPANDSP_INCLUDE)
  target_link_libraries(${TEST_TARGET} PRIVATE ${QUILM_SPANDSP_LIBRARY})
  target_include_directories(${TEST_TARGET} PRIVATE ${QUILM_SPANDSP_INCLUDE})
  target_compile_definitions(${TEST_TARGET} PRIVATE QUILM_HAVE_SPANDSP=1)
endif()
# libsrtp2 is the outside peer of the SRTP tests; without it they fail naming
# the package.
find_library(QUILM_SRTP2_LIBRARY srtp2)
find_path(QUILM_SRTP2_INCLUDE srtp2/srtp.h)
if(QUILM_SRTP2_LIBRARY AND QUILM_SRTP2_INCLUDE)
  target_link_libraries(${TEST_TARGET} PRIVATE ${QUILM_SRTP2_LIBRARY})
  target_compile_definitions(${TEST_TARGET} PRIVATE QUILM_HAVE_LIBSRTP2=1)
endif()
# bcg729 is the outside G.729A coder of the codec's tests; without it they
# fail naming the package.
find_library(QUILM_BCG729_LIBRARY bcg729)
find_path(QUILM_BCG729_INCLUDE bcg729/decoder.h)
if(QUILM_BCG729_LIBRARY AND QUILM_BCG729_INCLUDE)
  target_link_libraries(${TEST_TARGET} PRIVATE ${QUILM_BCG729_LIBRARY})
  target_compile_definitions(${TEST_TARGET} PRIVATE QUILM_HAVE_BCG729=1)
endif()
