# The input buffers and the host's HTTP streams.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/stream_server.cmake)
set(ZARVO_BUFFER_LIBS zarvo_core zarvo_host zarvo_stream_server)

zarvo_add_test(direct_buffer_test SOURCES direct_buffer_test.cpp LIBS ${ZARVO_BUFFER_LIBS})
zarvo_add_test(timeshift_buffer_test SOURCES timeshift_buffer_test.cpp LIBS ${ZARVO_BUFFER_LIBS})
zarvo_add_test(timeshift_buffer_wait_test SOURCES timeshift_buffer_wait_test.cpp
  LIBS ${ZARVO_BUFFER_LIBS} LABELS slow)
zarvo_add_test(timeshift_buffer_race_test SOURCES timeshift_buffer_race_test.cpp
  LIBS ${ZARVO_BUFFER_LIBS} LABELS quick threads)
zarvo_add_test(http_stream_test SOURCES http_stream_test.cpp LIBS ${ZARVO_BUFFER_LIBS})
