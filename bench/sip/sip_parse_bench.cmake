# The peers are compiled as C in files of their own (their names clash with
# ours and with each other's).
set(_peers ${CMAKE_SOURCE_DIR}/bench/sip/sip_parse_peers.c ${CMAKE_SOURCE_DIR}/bench/sip/sip_parse_peer_sofia.c)
target_sources(${BENCH_TARGET} PRIVATE ${_peers})
set_source_files_properties(${_peers} PROPERTIES INCLUDE_DIRECTORIES /usr/include/sofia-sip-1.12 COMPILE_OPTIONS "-w")
target_link_libraries(${BENCH_TARGET} PRIVATE osipparser2 sofia-sip-ua)
