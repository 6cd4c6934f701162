# The engine's capture against the real backends. Each test starts a private PulseAudio daemon of its
# own (pulse-harness.sh); those that film run inside x-harness.sh (Xvfb + openbox). The recordings run
# as tests of their own, in parallel.
if(NOT TARGET KaltoEngine)
  return()
endif()

add_executable(kalto-capture-record ${CMAKE_CURRENT_SOURCE_DIR}/capture_record.cpp)
target_link_libraries(kalto-capture-record PRIVATE KaltoEngine)

add_executable(capture_itest ${CMAKE_CURRENT_SOURCE_DIR}/capture_itest.cpp)
target_link_libraries(capture_itest PRIVATE KaltoEngine KaltoPulseHarness GTest::gtest GTest::gtest_main)
target_include_directories(capture_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(capture_itest kalto-capture-record kalto-test-window)

# name, test filter, timeout
function(kalto_capture_test name filter timeout)
  add_test(NAME ${name} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh -- $<TARGET_FILE:capture_itest>
                                --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS integration)
endfunction()

kalto_capture_test(capture_window_with_sound "*AWindowWithItsSound*" 90)
kalto_capture_test(capture_killed "*Killed*" 90)
kalto_capture_test(capture_masks_own_window "*MasksTheAppsOwnWindow*" 90)
# Sound only: no X server needed.
add_test(NAME capture_default_output_switch COMMAND capture_itest --gtest_filter=*SwitchingTheDefaultOutput*)
set_tests_properties(capture_default_output_switch PROPERTIES TIMEOUT 60 LABELS integration)
add_test(NAME capture_paused_sound_server COMMAND capture_itest --gtest_filter=*APausedSoundServer*)
set_tests_properties(capture_paused_sound_server PROPERTIES TIMEOUT 60 LABELS integration)
