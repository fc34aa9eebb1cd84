# The responses come from tests/e2e/saml_idp.py (pysaml2), the check is web/saml.js.
target_compile_definitions(${BENCH_TARGET} PRIVATE QUILM_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
