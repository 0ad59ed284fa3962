# The synthesizer's own class is tested directly: its source is compiled into
# the test (and into the loaded synthesizer of the soak run).
set(VQ_SYNTH_SRC ${PROJECT_SOURCE_DIR}/apps/synthesizer/src)
target_sources(synthesizerTest PRIVATE ${VQ_SYNTH_SRC}/testApp.cpp)
target_include_directories(synthesizerTest PRIVATE ${VQ_SYNTH_SRC})

# These play into and record from the one null sink of the headless rig.
set_tests_properties(vqAudioTest synthesizerTest vqSoundPlayerTest PROPERTIES RESOURCE_LOCK vq_sink)
if(VELQUIN_SANITIZE MATCHES thread)
  set_tests_properties(vqAudioTest synthesizerTest vqSoundPlayerTest PROPERTIES ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")
endif()

# the mixer's test replays the sound player's fuzz regression inputs the way
# the fuzz target runs them
target_include_directories(vqSoundMixerTest PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
