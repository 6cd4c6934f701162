# The stand-in service as its own process, started by the StandInService ctest fixture and driven
# through its control calls, as the app's integration tests will use it.
if(TARGET KaltoStandInService)
  kalto_integration_test(stand_in_process_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stand_in_process_test.cpp
    LIBS RecorderCore KaltoStandInService
    FIXTURES StandInService
    TIMEOUT 60)
  set_tests_properties(stand_in_process_test PROPERTIES ENVIRONMENT "KALTO_STAND_IN_DIR=${KALTO_STAND_IN_DIR}")
endif()
