// The About box.
#pragma once

#include "extctrls.h"
#include "forms.h"
#include "stdctrls.h"

// The members are bound by name in the constructor, as in TForm1. Button2Click here closes this
// box and is unrelated to TForm1's handler of that name.
class TForm2 : public TForm {
 public:
  TLabel* Label1 = nullptr;
  TButton* Button2 = nullptr;
  TImage* Image1 = nullptr;
  TLabel* Label3 = nullptr;
  TImage* Image2 = nullptr;
  TLabel* Label4 = nullptr;
  TLabel* Label2 = nullptr;

  void Button2Click(TObject* Sender);

  explicit TForm2(TComponent* Owner);
  const char* ClassName() const override { return "TForm2"; }
};

extern TForm2* Form2;
