# The end-to-end tests run the real synthesizer; the soak run adds a loaded
# variant of it and a driver that records and measures.
if(TARGET synthesizer)
  add_dependencies(synthesizerE2ETest synthesizer)
  target_compile_definitions(synthesizerE2ETest PRIVATE
    VQ_SYNTH_BIN="$<TARGET_FILE:synthesizer>")
endif()
if(TARGET moviePlayerExample)
  add_dependencies(moviePlayerExampleE2ETest moviePlayerExample)
  target_compile_definitions(moviePlayerExampleE2ETest PRIVATE
    VQ_MOVIE_EXAMPLE_BIN="$<TARGET_FILE:moviePlayerExample>")
endif()
target_sources(loadedSynthApp PRIVATE ${PROJECT_SOURCE_DIR}/apps/synthesizer/src/testApp.cpp)
target_include_directories(loadedSynthApp PRIVATE ${PROJECT_SOURCE_DIR}/apps/synthesizer/src)
add_dependencies(synthSoakApp loadedSynthApp)

# They record the sink and look for the child's window among all top-level
# windows: nothing else may play or open a window meanwhile.
set_tests_properties(synthesizerE2ETest PROPERTIES RUN_SERIAL TRUE)
if(VELQUIN_SANITIZE MATCHES thread)
  # the synthesizer and the movie example children inherit it
  set_tests_properties(synthesizerE2ETest moviePlayerExampleE2ETest PROPERTIES ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")
endif()

# The scripted performance of scripts/run-synth, run in a fresh folder.
add_dependencies(synthDemoTest synthDemoApp)
if(TARGET synthesizer)
  add_dependencies(synthDemoTest synthesizer)
  target_compile_definitions(synthDemoTest PRIVATE VQ_SYNTH_BIN="$<TARGET_FILE:synthesizer>")
endif()
if(VELQUIN_SANITIZE MATCHES thread)
  set_tests_properties(synthDemoTest PROPERTIES ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")
endif()

# the sound player's trigger latency is measured on its example
if(TARGET soundPlayerExample)
  add_dependencies(soundPadLatencyApp soundPlayerExample)
  target_compile_definitions(soundPadLatencyApp PRIVATE
    VQ_SOUND_EXAMPLE_BIN="$<TARGET_FILE:soundPlayerExample>")
else()
  target_compile_definitions(soundPadLatencyApp PRIVATE VQ_SOUND_EXAMPLE_BIN="soundPlayerExample")
endif()

# The camera example on two emulated webcams, one of which unplugs.
if(TARGET cameraExample)
  add_dependencies(cameraExampleE2ETest cameraExample vqFakeCamera)
  target_compile_definitions(cameraExampleE2ETest PRIVATE
    VQ_CAMERA_EXAMPLE_BIN="$<TARGET_FILE:cameraExample>")
endif()

# The recorder example's keys: the modifiers alone start nothing.
if(TARGET recorderExample)
  add_dependencies(recorderExampleE2ETest recorderExample)
  target_compile_definitions(recorderExampleE2ETest PRIVATE
    VQ_RECORDER_EXAMPLE_BIN="$<TARGET_FILE:recorderExample>")
endif()

# The drawing example's save key: the SVG read back.
if(TARGET drawingExample)
  add_dependencies(drawingExampleE2ETest drawingExample)
  target_compile_definitions(drawingExampleE2ETest PRIVATE
    VQ_DRAWING_EXAMPLE_BIN="$<TARGET_FILE:drawingExample>")
endif()
