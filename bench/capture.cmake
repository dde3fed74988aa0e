# Capture library: the preview path (decode + paint) against the bare libyuv
# conversion, and a small preview program for measuring CPU use against the
# virtual webcam.
find_package(benchmark REQUIRED)

add_executable(bench_capture ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
target_link_libraries(bench_capture PRIVATE vistrel_capture yuv::yuv PkgConfig::JPEG
  benchmark::benchmark Qt6::Widgets vistrel_warnings)

add_executable(capture_preview ${CMAKE_CURRENT_LIST_DIR}/capture_preview.cpp)
target_link_libraries(capture_preview PRIVATE vistrel_capture Qt6::Widgets vistrel_warnings)

# "Take Picture" in process: frame file written, read back and painted.
add_executable(take_picture ${CMAKE_CURRENT_LIST_DIR}/take_picture.cpp)
target_link_libraries(take_picture PRIVATE vistrel_video vistrel_forms Qt6::Widgets
  vistrel_warnings)
