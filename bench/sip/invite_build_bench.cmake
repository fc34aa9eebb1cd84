# The oSIP peer is compiled as C in a file of its own (its names clash with ours).
set(_invite_peer ${CMAKE_SOURCE_DIR}/bench/sip/invite_build_peer_osip.c)
target_sources(${BENCH_TARGET} PRIVATE ${_invite_peer})
set_source_files_properties(${_invite_peer} PROPERTIES COMPILE_OPTIONS "-w" INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR})
target_link_libraries(${BENCH_TARGET} PRIVATE osipparser2)
