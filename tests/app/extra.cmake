# The installed package: find_package(Velquin) and pkg-config from a fresh prefix.
add_test(NAME vqInstallTest
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/headless ${CMAKE_CURRENT_SOURCE_DIR}/app/install-check
                 ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(vqInstallTest PROPERTIES LABELS "app;install" TIMEOUT 900
                     ENVIRONMENT "VELQUIN_SANITIZE=${VELQUIN_SANITIZE}")

# The README's first app as a reader copies it: the first C++ block that runs an
# app, built as it stands and driven by vqKeysTest.
file(READ ${PROJECT_SOURCE_DIR}/README.md _readme)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
string(REGEX MATCH "```cpp\n(#include \"Velquin.h\"[^`]*vqRunApp[^`]*)```" _first "${_readme}")
if(CMAKE_MATCH_1)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readmeFirstApp.cpp "${CMAKE_MATCH_1}")
  add_executable(readmeFirstApp ${CMAKE_CURRENT_BINARY_DIR}/readmeFirstApp.cpp)
  target_link_libraries(readmeFirstApp PRIVATE Velquin::velquin)
  set_target_properties(readmeFirstApp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VQ_TEST_BIN_DIR})
  add_dependencies(vqKeysTest readmeFirstApp)
  target_compile_definitions(vqKeysTest PRIVATE VQ_README_APP="$<TARGET_FILE:readmeFirstApp>")
else()
  message(WARNING "README.md has no first app (a cpp block with vqRunApp): vqKeysTest says so")
endif()
