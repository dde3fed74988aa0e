// bmp2jpeg IN OUT: loads IN as a picture (by its extension) and saves it as a
// JPEG file, the same way "Take Picture" and "Save Picture" do. Exit status 0
// on success; otherwise the exception's class and message go to standard
// error and the status is 1.
#include <cstdio>

#include "bitmap.h"
#include "graphic.h"
#include "jpeg.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bmp2jpeg IN OUT\n");
    return 1;
  }
  try {
    TPicture picture;
    picture.LoadFromFile(argv[1]);
    TJPEGImage jpeg;
    jpeg.Assign(picture.Bitmap());
    jpeg.SaveToFile(argv[2]);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.Message().c_str());
    return 1;
  }
  return 0;
}
