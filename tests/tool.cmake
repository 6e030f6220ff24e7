# pvr-host end to end: the built executable run as a subprocess against the stand-in service.
function(zarvo_tool_test name)
  zarvo_add_test(${name} SOURCES ${name}.cpp tool_process.cpp
    LIBS zarvo_emulator PkgConfig::JSONCPP)
  target_compile_definitions(${name} PRIVATE PVR_HOST_BINARY="$<TARGET_FILE:pvr-host>")
  add_dependencies(${name} pvr-host)
endfunction()

zarvo_tool_test(tool_catalogue_test)
zarvo_tool_test(tool_play_test)
zarvo_tool_test(tool_errors_test)
zarvo_tool_test(tool_demo_test)
