zarvo_add_test(helpers_test SOURCES helpers_test.cpp LIBS zarvo_core)

# Helper folders that are broken on purpose: one lacks a function, one has no libraries.
set(ZARVO_BROKEN_HELPERS ${CMAKE_CURRENT_BINARY_DIR}/broken_helpers)
add_library(broken_addon_helper SHARED ${CMAKE_SOURCE_DIR}/host/helpers/xbmc_addon_helper.cpp)
target_include_directories(broken_addon_helper PRIVATE ${CMAKE_SOURCE_DIR}/xbmc)
target_compile_definitions(broken_addon_helper PRIVATE HELPER_OMIT_FILE_EXISTS)
set_target_properties(broken_addon_helper PROPERTIES OUTPUT_NAME XBMC_addon PREFIX lib
  CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${ZARVO_BROKEN_HELPERS}/library.xbmc.addon)

zarvo_add_test(binding_test SOURCES binding_test.cpp LIBS zarvo_core zarvo_host)
target_compile_definitions(binding_test PRIVATE ZARVO_BROKEN_HELPERS="${ZARVO_BROKEN_HELPERS}")
add_dependencies(binding_test broken_addon_helper)
