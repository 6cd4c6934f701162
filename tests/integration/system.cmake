# Permissions and the login item on the real system: an X session, a private PulseAudio daemon, gio.
if(TARGET KaltoEngine)
  add_executable(system_itest ${CMAKE_CURRENT_SOURCE_DIR}/system_itest.cpp)
  target_link_libraries(system_itest PRIVATE KaltoEngine KaltoFakes KaltoPulseHarness GTest::gtest GTest::gtest_main)
  target_include_directories(system_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME system_live COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh -- $<TARGET_FILE:system_itest>)
  set_tests_properties(system_live PROPERTIES TIMEOUT 90 LABELS integration)
endif()
