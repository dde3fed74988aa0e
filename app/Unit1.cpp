#include "Unit1.h"

#include <memory>

#include "Unit2.h"
#include "jpeg.h"
#include "layout_reader.h"

TForm1* Form1 = nullptr;

namespace {

// Where "Take Picture" has the frame written and reads it back.
const char* const kFrameFile = "C://img.BMP";

}  // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  LoadLayout(*this, "Unit1",
             Bindings<TForm1>()
                 .Field("Panel1", &TForm1::Panel1)
                 .Field("Panel2", &TForm1::Panel2)
                 .Field("Button3", &TForm1::Button3)
                 .Field("Button2", &TForm1::Button2)
                 .Field("Button1", &TForm1::Button1)
                 .Field("Button4", &TForm1::Button4)
                 .Field("Image1", &TForm1::Image1)
                 .Field("Video1", &TForm1::Video1)
                 .Field("OpenDialog1", &TForm1::OpenDialog1)
                 .Field("SaveDialog1", &TForm1::SaveDialog1)
                 .Field("MainMenu1", &TForm1::MainMenu1)
                 .Field("Menu1", &TForm1::Menu1)
                 .Field("AboutJemsor1", &TForm1::AboutJemsor1)
                 .Field("Exit1", &TForm1::Exit1)
                 .Handler("Button1Click", &TForm1::Button1Click)
                 .Handler("Button2Click", &TForm1::Button2Click)
                 .Handler("Button3Click", &TForm1::Button3Click)
                 .Handler("Button4Click", &TForm1::Button4Click)
                 .Handler("AboutJemsor1Click", &TForm1::AboutJemsor1Click)
                 .Handler("Exit1Click", &TForm1::Exit1Click));
}

// Start Cam
void TForm1::Button1Click(TObject* /*Sender*/) {
  Video1->SetEnable(true);
}

// Source
void TForm1::Button2Click(TObject* /*Sender*/) {
  if (Video1->hasVideoSourceDlg()) Video1->ExecuteSourceDlg();
}

// Take Picture: the current frame goes to the frame file and from there into
// the picture on the right.
void TForm1::Button3Click(TObject* /*Sender*/) {
  Video1->SaveFrameToFile(kFrameFile);
  Image1->Picture()->LoadFromFile(kFrameFile);
}

// Save Picture: the picture shown, as a JPEG file under a name the user picks.
void TForm1::Button4Click(TObject* /*Sender*/) {
  if (!SaveDialog1->Execute()) return;
  auto jpeg = std::make_unique<TJPEGImage>();
  jpeg->Assign(Image1->Picture()->Bitmap());
  jpeg->SaveToFile(SaveDialog1->FileName());
}

void TForm1::AboutJemsor1Click(TObject* /*Sender*/) {
  Form2->ShowModal();
}

void TForm1::Exit1Click(TObject* /*Sender*/) {
  Close();
}
