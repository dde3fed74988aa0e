// The main window: the live picture, the grabbed frame, the four buttons and
// the menu.
#pragma once

#include "Video.h"
#include "dialogs.h"
#include "extctrls.h"
#include "forms.h"
#include "menus.h"
#include "stdctrls.h"

// The control pointers start null, and the constructor binds each one, and each click handler, to
// a name in text for LoadLayout. A member renamed here keeps its old text there, so the two have
// to be changed together.
class TForm1 : public TForm {
 public:
  TPanel* Panel1 = nullptr;
  TPanel* Panel2 = nullptr;
  TButton* Button3 = nullptr;
  TButton* Button2 = nullptr;
  TButton* Button1 = nullptr;
  TButton* Button4 = nullptr;
  TImage* Image1 = nullptr;
  TVideo* Video1 = nullptr;
  TOpenDialog* OpenDialog1 = nullptr;
  TSaveDialog* SaveDialog1 = nullptr;
  TMainMenu* MainMenu1 = nullptr;
  TMenuItem* Menu1 = nullptr;
  TMenuItem* AboutJemsor1 = nullptr;
  TMenuItem* Exit1 = nullptr;

  void Button1Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  void Button3Click(TObject* Sender);
  void Button4Click(TObject* Sender);
  void AboutJemsor1Click(TObject* Sender);
  void Exit1Click(TObject* Sender);

  explicit TForm1(TComponent* Owner);
  const char* ClassName() const override { return "TForm1"; }
};

// Starts null; WinMain passes it to CreateForm before the message loop runs.
extern TForm1* Form1;
