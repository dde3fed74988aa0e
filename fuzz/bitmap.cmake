# The bitmap file reader. For libFuzzer the reader itself is built with the
# fuzzer's coverage and the sanitizers, so the fuzzer can steer through it.
if(VISTREL_FUZZ)
  add_library(vistrel_fuzz_dib_reader OBJECT ${PROJECT_SOURCE_DIR}/platform/pictures/dib_reader.cpp
    ${PROJECT_SOURCE_DIR}/platform/pictures/pixel_memory.cpp)
  target_include_directories(vistrel_fuzz_dib_reader PUBLIC ${PROJECT_SOURCE_DIR}/platform/pictures)
  target_compile_options(vistrel_fuzz_dib_reader PRIVATE
    -fsanitize=fuzzer-no-link,address,undefined)
  set_target_properties(vistrel_fuzz_dib_reader PROPERTIES AUTOMOC OFF)
  vistrel_fuzz_target(bitmap vistrel_fuzz_dib_reader)
else()
  vistrel_fuzz_target(bitmap vistrel_pictures)
endif()
