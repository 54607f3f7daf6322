# An Ed25519 key for the demo only, made once per build folder and never kept in the tree:
# the demo signs its catalogs, packages and updater with it and trusts its public part.
find_program(UVC_OPENSSL NAMES openssl REQUIRED)
set(UVC_DEMO_KEY_DIR ${CMAKE_BINARY_DIR}/demo-key)
file(MAKE_DIRECTORY ${UVC_DEMO_KEY_DIR})
file(CHMOD ${UVC_DEMO_KEY_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

add_custom_command(
    OUTPUT ${UVC_DEMO_KEY_DIR}/demo-key.pem ${UVC_DEMO_KEY_DIR}/demo.pem
    COMMAND ${UVC_OPENSSL} genpkey -algorithm ed25519 -out ${UVC_DEMO_KEY_DIR}/demo-key.pem
    COMMAND ${UVC_OPENSSL} pkey -in ${UVC_DEMO_KEY_DIR}/demo-key.pem -pubout
            -out ${UVC_DEMO_KEY_DIR}/demo.pem
    COMMENT "Making the demo's signing key in ${UVC_DEMO_KEY_DIR}")
add_custom_target(demo-key ALL
    DEPENDS ${UVC_DEMO_KEY_DIR}/demo-key.pem ${UVC_DEMO_KEY_DIR}/demo.pem)
