# Sign-in with the real keyring: gnome-keyring's Secret Service on a private session bus, and a
# session with no keyring service at all (keyring-harness.sh), against the in-process stand-in service.
if(TARGET KaltoEngine AND TARGET KaltoStandInService)
  find_package(Qt6 REQUIRED COMPONENTS DBus Gui)
  set(KALTO_KEYRING_HARNESS ${CMAKE_CURRENT_SOURCE_DIR}/keyring-harness.sh)
  add_executable(signin_keyring_itest ${CMAKE_CURRENT_SOURCE_DIR}/signin_keyring_itest.cpp)
  target_link_libraries(signin_keyring_itest PRIVATE KaltoEngine KaltoStandInService Qt6::DBus Qt6::Gui GTest::gtest)
  set_target_properties(signin_keyring_itest PROPERTIES AUTOMOC ON)
  target_include_directories(signin_keyring_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)

  add_test(NAME signin_keyring COMMAND ${KALTO_KEYRING_HARNESS} keyring -- $<TARGET_FILE:signin_keyring_itest>
           --gtest_filter=SignInKeyring.*)
  add_test(NAME signin_no_keyring COMMAND ${KALTO_KEYRING_HARNESS} none -- $<TARGET_FILE:signin_keyring_itest>
           --gtest_filter=SignInNoKeyring.*)
  set_tests_properties(signin_keyring signin_no_keyring PROPERTIES TIMEOUT 120 LABELS integration)
endif()
