# Reliability and security, end to end: the loaded add-on against the stand-in's faults, host
# threads racing it, leaks over many lives, secrets and hostile input.
function(zarvo_reliability_test name)
  zarvo_add_test(${name} SOURCES ${name}.cpp LIBS zarvo_host zarvo_emulator ${ARGN})
  add_dependencies(${name} zarvo_addon)
endfunction()

zarvo_reliability_test(reliability_faults_test)
zarvo_reliability_test(reliability_slow_faults_test LABELS slow)
include(${CMAKE_SOURCE_DIR}/tests/support/stream_server.cmake)
zarvo_reliability_test(reliability_hostile_test zarvo_stream_server)
zarvo_reliability_test(reliability_threads_test LABELS quick threads)
zarvo_reliability_test(reliability_leaks_test LABELS slow)
zarvo_reliability_test(reliability_secrets_test zarvo_stream_server)
target_sources(reliability_secrets_test PRIVATE tool_process.cpp)
target_compile_definitions(reliability_secrets_test PRIVATE PVR_HOST_BINARY="$<TARGET_FILE:pvr-host>")
add_dependencies(reliability_secrets_test pvr-host)
