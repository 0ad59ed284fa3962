# The installed package: find_package(Velquin) and pkg-config from a fresh prefix.
add_test(NAME vqInstallTest
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/headless ${CMAKE_CURRENT_SOURCE_DIR}/app/install-check
                 ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(vqInstallTest PROPERTIES LABELS "app;install" TIMEOUT 900
                     ENVIRONMENT "VELQUIN_SANITIZE=${VELQUIN_SANITIZE}")
