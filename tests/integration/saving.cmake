# Saving against real parts: the duration of recordings read back through FFmpeg (files cut off as a
# crash leaves them), the leftover pass over such a file, and the saver against the stand-in service.
if(NOT TARGET KaltoEngine)
  return()
endif()

find_package(Qt6 REQUIRED COMPONENTS Test)
if(NOT TARGET KaltoEngineFakes OR NOT TARGET KaltoStandInService)
  return()
endif()

kalto_integration_test(media_probe_itest
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_probe_itest.cpp
  LIBS KaltoEngine KaltoEngineFakes KaltoStandInService Qt6::Test
  TIMEOUT 120)
