# Pictures: bmp2jpeg, the snapshot's load-then-save path as a command-line
# driver, and the bitmap reader benchmark.
#
# bmp2jpeg is built from the picture sources without Qt, so that it starts as
# lightly as the reference encoder it is compared with (no display, no Qt
# libraries loaded); drawing is the one thing it leaves out.
set(VISTREL_PICTURE_SOURCES
  ${PROJECT_SOURCE_DIR}/platform/forms/bitmap.cpp
  ${PROJECT_SOURCE_DIR}/platform/forms/jpeg.cpp
  ${PROJECT_SOURCE_DIR}/platform/forms/picture.cpp
  ${PROJECT_SOURCE_DIR}/platform/forms/classes.cpp
  ${PROJECT_SOURCE_DIR}/platform/forms/sysutils.cpp)
add_executable(bmp2jpeg bmp2jpeg.cpp headless_draw.cpp ${VISTREL_PICTURE_SOURCES})
set_target_properties(bmp2jpeg PROPERTIES AUTOMOC OFF)
target_include_directories(bmp2jpeg PRIVATE ${PROJECT_SOURCE_DIR}/platform/forms)
target_link_libraries(bmp2jpeg PRIVATE vistrel_system vistrel_pictures PkgConfig::JPEG vistrel_warnings)
target_link_options(bmp2jpeg PRIVATE -Wl,--as-needed -static-libstdc++ -static-libgcc)

find_package(benchmark REQUIRED)
add_executable(bitmap_read_bench bitmap_read_bench.cpp)
target_link_libraries(bitmap_read_bench PRIVATE vistrel_forms Qt6::Gui benchmark::benchmark
  vistrel_warnings)
