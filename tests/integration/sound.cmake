# Sound side: the audio activity table and the two-sided sound capture against a real PulseAudio
# daemon. The fixture "pulse" runs one shared daemon (pulse-harness.sh) in a folder of this build's
# own, so parallel test programs and other build folders never share it; tests that kill or
# reconfigure a daemon start a private one through the same script.
set(KALTO_PULSE_HARNESS ${CMAKE_CURRENT_SOURCE_DIR}/pulse-harness.sh)
string(MD5 _kalto_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_kalto_build_hash}" 0 12 _kalto_build_hash)
if(DEFINED ENV{TMPDIR})
  set(_kalto_tmp "$ENV{TMPDIR}")
else()
  set(_kalto_tmp "/tmp")
endif()
# A socket path has at most 107 bytes: the fixture lives under the temporary folder, named per build.
set(KALTO_PULSE_FIXTURE_DIR "${_kalto_tmp}/kalto-pulse-${_kalto_build_hash}")

add_test(NAME pulse_fixture_start COMMAND ${KALTO_PULSE_HARNESS} start ${KALTO_PULSE_FIXTURE_DIR})
set_tests_properties(pulse_fixture_start PROPERTIES FIXTURES_SETUP pulse TIMEOUT 30 LABELS integration)
add_test(NAME pulse_fixture_stop COMMAND ${KALTO_PULSE_HARNESS} stop ${KALTO_PULSE_FIXTURE_DIR})
set_tests_properties(pulse_fixture_stop PROPERTIES FIXTURES_CLEANUP pulse TIMEOUT 30 LABELS integration)

# Environment for programs of the "pulse" fixture: the shared daemon's address.
set(KALTO_PULSE_ENVIRONMENT
  "PULSE_SERVER=unix:${KALTO_PULSE_FIXTURE_DIR}/native"
  "PULSE_CLIENTCONFIG=${KALTO_PULSE_FIXTURE_DIR}/client.conf"
  "KALTO_PULSE_DIR=${KALTO_PULSE_FIXTURE_DIR}")

add_library(KaltoPulseHarness STATIC ${CMAKE_CURRENT_SOURCE_DIR}/PulseDaemon.cpp ${CMAKE_CURRENT_SOURCE_DIR}/PulseDaemon.h)
target_include_directories(KaltoPulseHarness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(KaltoPulseHarness PRIVATE KALTO_PULSE_HARNESS="${KALTO_PULSE_HARNESS}")
target_link_libraries(KaltoPulseHarness PUBLIC Qt6::Core)

find_package(PkgConfig REQUIRED)
pkg_check_modules(KALTO_TEST_PULSE REQUIRED IMPORTED_TARGET libpulse)

kalto_integration_test(sound_activity_test SOURCES sound_activity_test.cpp
  LIBS KaltoPlatform KaltoPulseHarness PkgConfig::KALTO_TEST_PULSE FIXTURES pulse TIMEOUT 90)
set_tests_properties(sound_activity_test PROPERTIES ENVIRONMENT "${KALTO_PULSE_ENVIRONMENT}")

kalto_integration_test(sound_capture_test SOURCES sound_capture_test.cpp
  LIBS KaltoPlatform KaltoPulseHarness TIMEOUT 120)
