# The frame check and conversion of every pixel format. Built from the
# capture library's sources (for libFuzzer with the fuzzer's coverage and the
# sanitizers), without its windows and dialogs.
add_library(vistrel_fuzz_frames OBJECT
  ${PROJECT_SOURCE_DIR}/platform/capture/convert/pixel_formats.cpp
  ${PROJECT_SOURCE_DIR}/platform/capture/convert/frame_convert.cpp
  ${PROJECT_SOURCE_DIR}/platform/pictures/jpeg_decode.cpp)
target_include_directories(vistrel_fuzz_frames PUBLIC ${PROJECT_SOURCE_DIR}/platform/capture/convert)
target_link_libraries(vistrel_fuzz_frames PUBLIC vistrel_pictures yuv::yuv PkgConfig::JPEG)
set_target_properties(vistrel_fuzz_frames PROPERTIES AUTOMOC OFF)
if(VISTREL_FUZZ)
  target_compile_options(vistrel_fuzz_frames PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
vistrel_fuzz_target(frames vistrel_fuzz_frames)
