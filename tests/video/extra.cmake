# The movie's sound test starts a program that finds no audio system.
add_dependencies(qtMovieSoundTest movieSoundNoServerApp)
if(VELQUIN_SANITIZE MATCHES thread)
  set_tests_properties(qtMovieSoundTest PROPERTIES ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")
endif()
