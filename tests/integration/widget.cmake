# The desktop widget: the D-Bus round trip under a private session bus, the program itself, and
# the screenshot tool that scripts/screenshots runs.
if(TARGET KaltoWidgetViews)
  add_executable(kalto-widget-screenshots ${CMAKE_CURRENT_SOURCE_DIR}/widget_screenshots.cpp)
  target_link_libraries(kalto-widget-screenshots PRIVATE KaltoWidgetViews)
  target_include_directories(kalto-widget-screenshots PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()

if(TARGET KaltoWidgetViews)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Test DBus)
  add_executable(widget_dbus_itest ${CMAKE_CURRENT_SOURCE_DIR}/widget_dbus_itest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/BusListener.h
    ${CMAKE_CURRENT_SOURCE_DIR}/StandInPortal.h)
  set_target_properties(widget_dbus_itest PROPERTIES AUTOMOC ON)
  target_link_libraries(widget_dbus_itest PRIVATE KaltoWidgetViews Qt6::Test Qt6::DBus GTest::gtest GTest::gtest_main)
  target_include_directories(widget_dbus_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(widget_dbus_itest PRIVATE KALTO_WIDGET_PROGRAM="$<TARGET_FILE:kalto-widget>")
  add_dependencies(widget_dbus_itest kalto-widget)
  # A private session bus: nothing of the developer's desktop is reached, and no bus outlives the test.
  add_test(NAME widget_dbus COMMAND dbus-run-session -- $<TARGET_FILE:widget_dbus_itest>)
  set_tests_properties(widget_dbus PROPERTIES TIMEOUT 90 LABELS integration)
endif()

if(TARGET kalto-widget)
  # The widget's window on a real X server with a window manager: frameless, the family's size, below others.
  add_test(NAME widget_window
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh -- ${CMAKE_CURRENT_SOURCE_DIR}/widget-window-check.sh
            $<TARGET_FILE:kalto-widget>)
  set_tests_properties(widget_window PROPERTIES TIMEOUT 90 LABELS integration)
endif()

if(TARGET kalto-widget)
  # The window moved by a drag, its place per family across restarts, its corners without a
  # compositing manager, and its appearance as a stand-in of the desktop's settings portal gives it,
  # on a real X server (Xvfb, openbox) and the harness's session bus; drags go through xdotool.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WIDGET_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
  add_executable(widget_window_itest ${CMAKE_CURRENT_SOURCE_DIR}/widget_window_itest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/StandInPortal.h)
  set_target_properties(widget_window_itest PROPERTIES AUTOMOC ON)
  target_link_libraries(widget_window_itest PRIVATE Qt6::Core Qt6::DBus Qt6::Test PkgConfig::WIDGET_TEST_XCB GTest::gtest GTest::gtest_main)
  target_include_directories(widget_window_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(widget_window_itest PRIVATE KALTO_WIDGET_PROGRAM="$<TARGET_FILE:kalto-widget>")
  add_dependencies(widget_window_itest kalto-widget)
  add_test(NAME widget_window_place
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh -- $<TARGET_FILE:widget_window_itest>)
  set_tests_properties(widget_window_place PROPERTIES TIMEOUT 180 LABELS integration)
endif()
