# The kalto-recorder program as a whole: one instance per session (over a private session bus, and
# with the lock file when there is no bus) and the orderly quit on SIGTERM, SIGINT and SIGHUP.
if(NOT TARGET kalto-recorder)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(app_process_itest ${CMAKE_CURRENT_SOURCE_DIR}/app_process_itest.cpp)
target_link_libraries(app_process_itest PRIVATE Qt6::Core Qt6::Test GTest::gtest)
target_include_directories(app_process_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(app_process_itest PRIVATE KALTO_APP_PROGRAM="$<TARGET_FILE:kalto-recorder>")
add_dependencies(app_process_itest kalto-recorder)
# A private session bus for the run: nothing of a developer's desktop is reached.
add_test(NAME app_process COMMAND dbus-run-session -- $<TARGET_FILE:app_process_itest>)
set_tests_properties(app_process PROPERTIES TIMEOUT 180 LABELS integration)

# The tray probe against a real tray host (trayer) in a private X session.
add_executable(app_tray_itest ${CMAKE_CURRENT_SOURCE_DIR}/app_tray_itest.cpp)
target_link_libraries(app_tray_itest PRIVATE KaltoApp Qt6::Test GTest::gtest)
target_include_directories(app_tray_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_test(NAME app_tray COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh -- $<TARGET_FILE:app_tray_itest>)
set_tests_properties(app_tray PROPERTIES TIMEOUT 90 LABELS integration)

# The install target lays out what a desktop needs.
add_test(NAME app_install COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app-install-check.sh ${CMAKE_BINARY_DIR} ${KALTO_BUNDLE_ID})
set_tests_properties(app_install PROPERTIES TIMEOUT 60 LABELS integration)

# The windows as the window manager sees them (titles, the bar on every desktop) and the menu's
# shortcuts typed through the X server, in a private X session with openbox.
find_package(PkgConfig REQUIRED)
pkg_check_modules(APP_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
add_executable(app_windows_itest ${CMAKE_CURRENT_SOURCE_DIR}/app_windows_itest.cpp)
target_link_libraries(app_windows_itest PRIVATE KaltoApp PkgConfig::APP_TEST_XCB Qt6::Test GTest::gtest)
target_include_directories(app_windows_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_test(NAME app_windows COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh -- $<TARGET_FILE:app_windows_itest>)
set_tests_properties(app_windows PROPERTIES TIMEOUT 120 LABELS integration)
# The same without a window manager: the properties the bar sets stay as it set them.
add_test(NAME app_windows_bare COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh --no-wm -- $<TARGET_FILE:app_windows_itest>)
set_tests_properties(app_windows_bare PROPERTIES TIMEOUT 120 LABELS integration)
