# cairo's image surface is the reference rasteriser the paths and lines are
# compared with
find_package(PkgConfig REQUIRED)
pkg_check_modules(VQ_TEST_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(vqPathTest PRIVATE PkgConfig::VQ_TEST_CAIRO)
target_link_libraries(vqVectorSaveTest PRIVATE PkgConfig::VQ_TEST_CAIRO)
