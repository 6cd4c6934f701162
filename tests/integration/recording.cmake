# A whole recording through the engine's capture on the real backends, read back for the muxer's
# complaints and for timestamps across the fragment cuts (x-harness.sh and a private PulseAudio daemon).
if(NOT TARGET KaltoEngine)
  return()
endif()

add_executable(recording_cut_itest ${CMAKE_CURRENT_SOURCE_DIR}/recording_cut_itest.cpp)
target_link_libraries(recording_cut_itest PRIVATE KaltoEngine KaltoPulseHarness
                                                  GTest::gtest GTest::gtest_main)
target_include_directories(recording_cut_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(recording_cut_itest kalto-test-window)
add_test(NAME recording_fragment_cut COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh -- $<TARGET_FILE:recording_cut_itest>)
set_tests_properties(recording_fragment_cut PROPERTIES TIMEOUT 120 LABELS integration)
