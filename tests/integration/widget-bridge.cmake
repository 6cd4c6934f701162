# The app's widget bridge on a private session bus: the widget's requests reach the Model, the
# app's reload request reaches a listener.
if(TARGET KaltoApp AND TARGET KaltoEngineFakes)
  find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
  add_executable(widget_bridge_itest ${CMAKE_CURRENT_SOURCE_DIR}/widget_bridge_itest.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/BusListener.h)
  set_target_properties(widget_bridge_itest PROPERTIES AUTOMOC ON)
  target_link_libraries(widget_bridge_itest PRIVATE KaltoApp KaltoEngineFakes Qt6::DBus GTest::gtest
                        GTest::gtest_main)
  target_include_directories(widget_bridge_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME widget_bridge COMMAND dbus-run-session -- $<TARGET_FILE:widget_bridge_itest>)
  set_tests_properties(widget_bridge PROPERTIES TIMEOUT 90 LABELS integration)
endif()
