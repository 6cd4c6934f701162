# The program's self-test (--list-windows, --self-test) in a private X session with a private
# PulseAudio daemon per test. The recordings run as tests of their own, in parallel.
if(NOT TARGET kalto-recorder)
  return()
endif()
add_executable(selftest_itest ${CMAKE_CURRENT_SOURCE_DIR}/selftest_itest.cpp)
target_link_libraries(selftest_itest PRIVATE KaltoEngine KaltoPulseHarness GTest::gtest GTest::gtest_main)
target_include_directories(selftest_itest PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(selftest_itest PRIVATE KALTO_APP_PROGRAM="$<TARGET_FILE:kalto-recorder>"
                                                   KALTO_BUNDLE_ID="${KALTO_BUNDLE_ID}")
add_dependencies(selftest_itest kalto-recorder kalto-test-window)

# name, test filter
function(kalto_selftest_test name filter)
  add_test(NAME ${name} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/x-harness.sh -- $<TARGET_FILE:selftest_itest>
                                --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS integration)
endfunction()
kalto_selftest_test(selftest_list_windows "*ListsTheTestWindows*")
kalto_selftest_test(selftest_record_screen "*RecordsTheScreen*")
kalto_selftest_test(selftest_switch "*SwitchesABrowserWindow*")
# No X server at all.
add_test(NAME selftest_without_x COMMAND selftest_itest --gtest_filter=*WithoutAnXServer*)
set_tests_properties(selftest_without_x PROPERTIES TIMEOUT 60 LABELS integration)
