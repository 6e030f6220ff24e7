# The timeshift buffer: throughput against a plain download, and its worker's idle CPU.
include(${CMAKE_SOURCE_DIR}/tests/support/stream_server.cmake)
zarvo_add_bench(bench_timeshift SOURCES bench_timeshift.cpp
  LIBS zarvo_core zarvo_host zarvo_stream_server)
