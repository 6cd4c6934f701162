# The real app and the widget's host in one private session: a keyring on a private session bus
# (shared with the X session), Xvfb with openbox, a PulseAudio daemon and the stand-in service. The
# widget's requests reach the app's Model; the app's reloads reach the widget.
if(TARGET kalto-recorder AND TARGET KaltoWidgetViews AND TARGET KaltoStandInService AND TARGET KaltoPulseHarness)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Test DBus)
  add_executable(widget_app_itest ${CMAKE_CURRENT_SOURCE_DIR}/widget_app_itest.cpp)
  target_link_libraries(widget_app_itest PRIVATE KaltoWidgetViews KaltoEngine KaltoStandInService KaltoPulseHarness
                        Qt6::Test Qt6::DBus GTest::gtest GTest::gtest_main)
  target_include_directories(widget_app_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(widget_app_itest PRIVATE KALTO_APP_PROGRAM="$<TARGET_FILE:kalto-recorder>")
  add_dependencies(widget_app_itest kalto-recorder)
  add_test(NAME widget_app
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/keyring-harness.sh keyring --
            env KALTO_X_HARNESS_BUS=1 ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh -- $<TARGET_FILE:widget_app_itest>)
  set_tests_properties(widget_app PROPERTIES TIMEOUT 180 LABELS integration)
endif()
