# A shared object preloaded into a child so the codec library reports another
# major version: the start-up failure path, for real.
add_library(wrongMajorShim MODULE ${CMAKE_CURRENT_LIST_DIR}/wrongMajorShim.c)
target_link_libraries(wrongMajorShim PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(wrongMajorShim PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VQ_TEST_BIN_DIR})
if(VELQUIN_SANITIZE)
  # the shim stays uninstrumented: the sanitizer runtime comes with the program
  target_compile_options(wrongMajorShim PRIVATE -fno-sanitize=all)
  target_link_options(wrongMajorShim PRIVATE -fno-sanitize=all)
endif()
add_dependencies(vqQtUtilsTest quicktimeStartApp wrongMajorShim)
target_compile_definitions(vqQtUtilsTest PRIVATE
  VQ_WRONG_MAJOR_SHIM="$<TARGET_FILE:wrongMajorShim>")
add_dependencies(vqQtVideoPlayerTest movieLoadApp)
add_dependencies(vqQtVideoGrabberTest grabberChildApp)

# The movie sound tests: one starts a program that finds no audio system; both
# play into the sink through PulseAudio, whose client TSan cannot see into.
add_dependencies(qtMovieSoundTest movieSoundNoServerApp)
add_dependencies(vqQtVideoPlayerSoundTest moviePlayNoServerApp)
# Hard files replayed one to a child; they play their sound through PulseAudio too.
add_dependencies(movieReplayTest movieReplayApp)
# The movie fuzz target's findings, replayed one to a child as the target ran them.
add_dependencies(movieFuzzRegressionTest movieFuzzReplayApp)
if(VELQUIN_SANITIZE MATCHES thread)
  set_tests_properties(qtMovieSoundTest vqQtVideoPlayerSoundTest movieReplayTest movieFuzzRegressionTest PROPERTIES ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")
endif()

# The emulated USB webcams, preloaded into the camera tests' child. Built with the
# same sanitizer as everything else; the test puts the sanitizer's runtime ahead
# of it in LD_PRELOAD.
add_library(vqFakeCamera SHARED ${PROJECT_SOURCE_DIR}/tests/support/vqFakeCamera.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/vqFakeCameraDevice.cpp)
target_link_libraries(vqFakeCamera PRIVATE PkgConfig::VQ_FFMPEG ${CMAKE_DL_LIBS})
target_compile_options(vqFakeCamera PRIVATE -Wall -Wextra)
set_target_properties(vqFakeCamera PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VQ_TEST_BIN_DIR})
add_dependencies(vqQtVideoGrabberCameraTest cameraCaptureApp cameraRateApp vqFakeCamera)

# The recorder's sketch: recorded frame by frame and live, killed, starved of disk.
add_dependencies(vqMovieRecorderTest movieRecorderApp stallReadShim)
# Choosing among the emulated cameras, one busy or unplugged
add_dependencies(vqQtVideoGrabberDevicesTest cameraChoiceApp vqFakeCamera)

# Reads of a movie held up as on a stalled network mount, preloaded into a child
# of the replay test; uninstrumented like the one above.
add_library(stallReadShim MODULE ${CMAKE_CURRENT_LIST_DIR}/stallReadShim.c)
target_link_libraries(stallReadShim PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(stallReadShim PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VQ_TEST_BIN_DIR})
if(VELQUIN_SANITIZE)
  target_compile_options(stallReadShim PRIVATE -fno-sanitize=all)
  target_link_options(stallReadShim PRIVATE -fno-sanitize=all)
endif()
add_dependencies(movieReplayTest movieStallApp stallReadShim movieCloseApp)
target_compile_definitions(movieReplayTest PRIVATE VQ_STALL_READ_SHIM="$<TARGET_FILE:stallReadShim>")
# the recorder's sketch streams a sound from a file whose every read is held up
target_compile_definitions(vqMovieRecorderTest PRIVATE VQ_STALL_READ_SHIM="$<TARGET_FILE:stallReadShim>")
