# The stand-in service: its API, live streams, faults, command line and the stream checker.
add_library(zarvo_emulator_testing STATIC ${CMAKE_SOURCE_DIR}/emulator/testing/emulator_client.cpp)
target_include_directories(zarvo_emulator_testing PUBLIC ${CMAKE_SOURCE_DIR}/emulator/testing)
target_link_libraries(zarvo_emulator_testing
  PUBLIC zarvo_emulator PkgConfig::JSONCPP PRIVATE PkgConfig::HTTPLIB)

zarvo_add_test(emulator_api_test SOURCES emulator_api_test.cpp LIBS zarvo_emulator_testing)
zarvo_add_test(emulator_fault_test SOURCES emulator_fault_test.cpp LIBS zarvo_emulator_testing)
zarvo_add_test(emulator_stream_test SOURCES emulator_stream_test.cpp LIBS zarvo_emulator_testing)
zarvo_add_test(emulator_check_test SOURCES emulator_check_test.cpp LIBS zarvo_emulator)
zarvo_add_test(emulator_cli_test SOURCES emulator_cli_test.cpp LIBS zarvo_emulator_testing)
target_compile_definitions(emulator_cli_test PRIVATE
  ZARVO_EMULATOR_BINARY="$<TARGET_FILE:zarvo-emulator>")
add_dependencies(emulator_cli_test zarvo-emulator)
