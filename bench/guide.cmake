# The guide: a week for every channel delivered to the host, against jsoncpp's parse alone.
zarvo_add_bench(bench_guide SOURCES bench_guide.cpp LIBS zarvo_core zarvo_host PkgConfig::HTTPLIB)
add_dependencies(bench_guide zarvo_addon)
