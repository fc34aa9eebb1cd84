# The oSIP peer is compiled as C in a file of its own (its names clash with ours).
set(_sdp_peer ${CMAKE_SOURCE_DIR}/bench/media/sdp_peer_osip.c)
target_sources(${BENCH_TARGET} PRIVATE ${_sdp_peer})
set_source_files_properties(${_sdp_peer} PROPERTIES COMPILE_OPTIONS "-w")
target_link_libraries(${BENCH_TARGET} PRIVATE osipparser2)
target_compile_definitions(${BENCH_TARGET} PRIVATE QUILM_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
