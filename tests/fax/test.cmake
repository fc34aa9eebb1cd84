# spandsp's T.38 terminal is the outside fax peer of the in-process runs, and
# libtiff holds its pages; without them those tests fail naming the packages.
find_library(QUILM_SPANDSP_LIBRARY spandsp)
find_path(QUILM_SPANDSP_INCLUDE spandsp.h PATHS /usr/include/x86_64-linux-gnu)
find_library(QUILM_TIFF_LIBRARY tiff)
find_path(QUILM_TIFF_INCLUDE tiffio.h)
if(QUILM_SPANDSP_LIBRARY AND QUILM_SPANDSP_INCLUDE AND QUILM_TIFF_LIBRARY AND QUILM_TIFF_INCLUDE)
  target_link_libraries(${TEST_TARGET} PRIVATE ${QUILM_SPANDSP_LIBRARY} ${QUILM_TIFF_LIBRARY})
  target_include_directories(${TEST_TARGET} PRIVATE ${QUILM_SPANDSP_INCLUDE} ${QUILM_TIFF_INCLUDE})
  target_compile_definitions(${TEST_TARGET} PRIVATE QUILM_HAVE_SPANDSP=1)
endif()
