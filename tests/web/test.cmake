# OpenSSL's DTLS client is the outside peer of the DTLS session tests
# (libssl-dev, which scripts/setup.sh installs).
target_link_libraries(${TEST_TARGET} PRIVATE ssl crypto)
