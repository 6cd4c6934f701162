# The call watcher on the real backends: a private PulseAudio daemon per test and an X session.
if(TARGET KaltoEngine)
  add_executable(calls_itest ${CMAKE_CURRENT_SOURCE_DIR}/calls_itest.cpp)
  target_link_libraries(calls_itest PRIVATE KaltoEngine KaltoPulseHarness GTest::gtest GTest::gtest_main)
  target_include_directories(calls_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_dependencies(calls_itest kalto-test-window)
  add_test(NAME calls_live COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh -- $<TARGET_FILE:calls_itest>)
  set_tests_properties(calls_live PROPERTIES TIMEOUT 120 LABELS integration)
endif()
