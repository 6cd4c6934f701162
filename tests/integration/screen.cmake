# Screen side of the platform layer against a real X server: each test runs inside x-harness.sh
# (a private session bus, Xvfb on a free display, openbox).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SCREEN_TEST_XCB REQUIRED IMPORTED_TARGET xcb)

set(KALTO_X_HARNESS ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh)

add_executable(kalto-test-window ${CMAKE_CURRENT_SOURCE_DIR}/test_window.cpp)
target_link_libraries(kalto-test-window PRIVATE PkgConfig::SCREEN_TEST_XCB)
target_include_directories(kalto-test-window PRIVATE ${CMAKE_SOURCE_DIR}/tests)

add_executable(kalto-screen-record ${CMAKE_CURRENT_SOURCE_DIR}/screen_record.cpp)
target_link_libraries(kalto-screen-record PRIVATE KaltoPlatform)

foreach(program screen_content_itest screen_frames_itest screen_recording_itest)
  add_executable(${program} ${CMAKE_CURRENT_SOURCE_DIR}/${program}.cpp)
  target_link_libraries(${program} PRIVATE KaltoPlatform PkgConfig::SCREEN_TEST_XCB GTest::gtest GTest::gtest_main)
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_dependencies(${program} kalto-test-window kalto-screen-record)
endforeach()
target_link_libraries(screen_recording_itest PRIVATE KaltoPulseHarness)

# name, program, test filter, timeout: the slow recordings run as tests of their own, in parallel.
function(kalto_screen_test name program filter timeout)
  add_test(NAME ${name} COMMAND ${KALTO_X_HARNESS} -- $<TARGET_FILE:${program}> --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS integration)
endfunction()

kalto_screen_test(screen_content screen_content_itest "*" 60)
kalto_screen_test(screen_frames screen_frames_itest "*" 90)
kalto_screen_test(screen_recording_twelve_seconds screen_recording_itest "*TwelveSeconds*" 60)
kalto_screen_test(screen_recording_killed screen_recording_itest "*Killed*" 60)
kalto_screen_test(screen_recording_sound_only screen_recording_itest "*SoundOnly*" 30)
kalto_screen_test(screen_recording_full_disk screen_recording_itest "*FullDisk*" 60)
# Starts a PulseAudio daemon of its own (pulse-harness.sh), so it shares no sound with other tests.
kalto_screen_test(screen_recording_pulse screen_recording_itest "*Pulse*" 60)
