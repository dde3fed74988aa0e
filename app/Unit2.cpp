/*
 * Builds the About box by binding its controls and its one handler by name in the constructor, and
 * closes it on that button's click.
 */
#include "Unit2.h"

#include "layout_reader.h"

// WinMain passes this to CreateForm before Run, because TForm1::AboutJemsor1Click calls ShowModal
// through it.
TForm2* Form2 = nullptr;

TForm2::TForm2(TComponent* Owner) : TForm(Owner) {
  LoadLayout(*this, "Unit2",
             Bindings<TForm2>()
                 .Field("Label1", &TForm2::Label1)
                 .Field("Button2", &TForm2::Button2)
                 .Field("Image1", &TForm2::Image1)
                 .Field("Label3", &TForm2::Label3)
                 .Field("Image2", &TForm2::Image2)
                 .Field("Label4", &TForm2::Label4)
                 .Field("Label2", &TForm2::Label2)
                 .Handler("Button2Click", &TForm2::Button2Click));
}

// Close
void TForm2::Button2Click(TObject* /*Sender*/) {
  Close();
}
