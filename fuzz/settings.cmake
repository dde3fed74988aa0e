# The camera settings file, read from arbitrary bytes and written back.
add_library(vistrel_fuzz_settings OBJECT
  ${PROJECT_SOURCE_DIR}/platform/capture/camera_settings.cpp)
target_include_directories(vistrel_fuzz_settings PUBLIC ${PROJECT_SOURCE_DIR}/platform/capture)
target_link_libraries(vistrel_fuzz_settings PUBLIC vistrel_pictures)
set_target_properties(vistrel_fuzz_settings PROPERTIES AUTOMOC OFF)
if(VISTREL_FUZZ)
  target_compile_options(vistrel_fuzz_settings PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
vistrel_fuzz_target(settings vistrel_fuzz_settings)
