# The loopback stream server, shared by the buffer tests and the buffer benchmark.
include_guard(GLOBAL)
add_library(zarvo_stream_server STATIC ${CMAKE_SOURCE_DIR}/tests/support/stream_server.cpp)
target_include_directories(zarvo_stream_server PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(zarvo_stream_server PUBLIC pthread)
