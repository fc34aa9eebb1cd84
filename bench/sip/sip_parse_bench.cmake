# The peers are compiled as C in a file of their own (their names clash with ours).
target_sources(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/bench/sip/sip_parse_peers.c)
set_source_files_properties(${CMAKE_SOURCE_DIR}/bench/sip/sip_parse_peers.c PROPERTIES
    INCLUDE_DIRECTORIES /usr/include/sofia-sip-1.12 COMPILE_OPTIONS "-w")
target_link_libraries(${BENCH_TARGET} PRIVATE osipparser2 sofia-sip-ua)
