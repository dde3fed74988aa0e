# Start to first frame with and without the settings kept for a camera.
add_executable(kept_settings_bench ${CMAKE_CURRENT_LIST_DIR}/kept_settings_bench.cpp)
target_link_libraries(kept_settings_bench PRIVATE vistrel_capture Qt6::Core vistrel_warnings)
