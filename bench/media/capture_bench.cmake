# libpcap's pcap_dump is the peer (never linked into quilmd).
target_link_libraries(${BENCH_TARGET} PRIVATE pcap)
