# Zap time through the add-on, direct and with timeshift, against plain libcurl's floor.
zarvo_add_bench(bench_zap SOURCES bench_zap.cpp
  LIBS zarvo_host zarvo_emulator CURL::libcurl PkgConfig::JSONCPP)
add_dependencies(bench_zap zarvo_addon)
