# The desktop widget: the D-Bus round trip under a private session bus, the program itself, and
# the screenshot tool that scripts/screenshots runs.
if(TARGET KaltoWidgetViews)
  add_executable(kalto-widget-screenshots ${CMAKE_CURRENT_SOURCE_DIR}/widget_screenshots.cpp)
  target_link_libraries(kalto-widget-screenshots PRIVATE KaltoWidgetViews)
  target_include_directories(kalto-widget-screenshots PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
