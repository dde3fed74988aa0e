# Start-up time and peak memory: the sample form of the component library
# (tools/sampleform) against a bare Qt window with a menu bar and four buttons.
# Both end right after the first paint of their window. Under Xvfb:
#
#   xvfb-run -a -s "-screen 0 1280x1024x24" hyperfine -w 3 -N \
#     "build/tools/sampleform/sampleform --quit-after-show" \
#     "build/bench/bench_startup_bare --quit-after-show"
#   xvfb-run -a /usr/bin/time -v build/tools/sampleform/sampleform --quit-after-show
#   xvfb-run -a /usr/bin/time -v build/bench/bench_startup_bare --quit-after-show
add_executable(bench_startup_bare ${CMAKE_CURRENT_LIST_DIR}/startup_bare.cpp)
target_link_libraries(bench_startup_bare PRIVATE Qt6::Widgets vistrel_warnings)
