# The PVR function table, live streams through it, and the host's threads calling in at once.
include(${CMAKE_SOURCE_DIR}/tests/support/stream_server.cmake)
foreach(name entry_points_test live_stream_test)
  zarvo_add_test(${name} SOURCES ${name}.cpp LIBS zarvo_host zarvo_stream_server)
  add_dependencies(${name} zarvo_addon)
endforeach()
zarvo_add_test(concurrency_test SOURCES concurrency_test.cpp LIBS zarvo_host zarvo_stream_server
  LABELS quick threads)
add_dependencies(concurrency_test zarvo_addon)
