// The library's own control classes read from and written to layouts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialogs.h"
#include "extctrls.h"
#include "forms.h"
#include "layout_reader.h"
#include "layout_writer.h"
#include "menus.h"
#include "stdctrls.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Menu names MainMenu1 long before that component appears, so the reference can only be resolved
// once the whole tree exists. Image1 is stored as 289 by 289 with AutoSize on, which lets the test
// see the picture's size win. Panel2 and Image1 leave out properties that others store, so
// defaults are covered as well.
const char* const kLayout = R"(object Form1: TSampleForm
  Left = 261
  Top = 150
  Width = 621
  Height = 393
  BorderIcons = [biSystemMenu, biMinimize]
  Caption = 'Sample'
  Color = clBlack
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  Menu = MainMenu1
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 305
    Height = 305
    Caption = 'Left panel'
    Color = clBlack
    TabOrder = 0
    object Label1: TLabel
      Left = 8
      Top = 0
      Width = 40
      Height = 13
      Caption = 'Ostrevo'
      Color = clBlack
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clLime
      Font.Height = -11
      Font.Name = 'MS Sans Serif'
      Font.Style = [fsBold]
      ParentColor = False
      ParentFont = False
    end
  end
  object Panel2: TPanel
    Left = 304
    Top = 0
    Width = 305
    Height = 305
    Color = clBlack
    TabOrder = 1
    object Image1: TImage
      Left = 8
      Top = 8
      Width = 289
      Height = 289
      AutoSize = True
      Picture.Resource = 'tiny.bmp'
    end
  end
  object Button1: TButton
    Left = 24
    Top = 304
    Width = 75
    Height = 25
    Caption = 'Start Cam'
    TabOrder = 2
    OnClick = Button1Click
  end
  object SaveDialog1: TSaveDialog
    DefaultExt = '.jpg'
    Filter = 'JPEG|*.jpg'
  end
  object MainMenu1: TMainMenu
    object Menu1: TMenuItem
      Caption = 'Menu'
      object Exit1: TMenuItem
        Caption = 'Exit'
        OnClick = Exit1Click
      end
    end
  end
end
)";

// A form that builds itself from the text it is given. The bindings tie component names to its
// fields and handler names to its methods.
class TSampleForm : public TForm {
 public:
  explicit TSampleForm(const std::string& text) : TForm(nullptr) {
    // Runs in the constructor body, after the fields' nullptr initialisers, so the pointers stored
    // here are not wiped again. "Sample" is the layout name that the error messages begin with.
    ReadLayout(*this, text, "Sample",
               Bindings<TSampleForm>()
                   .Field("Panel1", &TSampleForm::Panel1)
                   .Field("Panel2", &TSampleForm::Panel2)
                   .Field("Label1", &TSampleForm::Label1)
                   .Field("Image1", &TSampleForm::Image1)
                   .Field("Button1", &TSampleForm::Button1)
                   .Field("SaveDialog1", &TSampleForm::SaveDialog1)
                   .Field("MainMenu1", &TSampleForm::MainMenu1)
                   .Field("Menu1", &TSampleForm::Menu1)
                   .Field("Exit1", &TSampleForm::Exit1)
                   .Handler("Button1Click", &TSampleForm::Button1Click)
                   .Handler("Exit1Click", &TSampleForm::Exit1Click));
  }
  // The counters make a handler call visible, which proves that the name in the layout was bound
  // to this object's method.
  void Button1Click(TObject*) { ++Clicks; }
  void Exit1Click(TObject*) { ++Exits; }

  TPanel* Panel1 = nullptr;
  TPanel* Panel2 = nullptr;
  TLabel* Label1 = nullptr;
  TImage* Image1 = nullptr;
  TButton* Button1 = nullptr;
  TSaveDialog* SaveDialog1 = nullptr;
  TMainMenu* MainMenu1 = nullptr;
  TMenuItem* Menu1 = nullptr;
  TMenuItem* Exit1 = nullptr;
  int Clicks = 0;
  int Exits = 0;
};

TEST(LayoutControlsTest, SampleLayoutBuildsTheControlTree) {
  TSampleForm form(kLayout);

  EXPECT_EQ(form.Left(), 261);
  EXPECT_EQ(form.Width(), 621);
  EXPECT_EQ(form.Caption(), "Sample");
  EXPECT_EQ(form.Color(), clBlack);
  EXPECT_EQ(form.BorderIcons(), (TBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize}));
  EXPECT_EQ(form.Font()->Name(), "MS Sans Serif");
  EXPECT_EQ(form.Menu(), form.MainMenu1);
  // The layout does not mention Visible, and reading it must not bring the form up.
  EXPECT_FALSE(form.Visible());

  EXPECT_EQ(form.Panel1->Parent(), &form);
  EXPECT_EQ(form.Panel1->Caption(), "Left panel");
  EXPECT_EQ(form.Panel1->Color(), clBlack);
  EXPECT_EQ(form.Panel1->TabOrder(), 0);
  // The layout stores no bevel, so this is the value the panel starts with.
  EXPECT_EQ(form.Panel1->BevelOuter(), TPanelBevel::bvRaised);
  EXPECT_EQ(form.Panel2->TabOrder(), 1);

  EXPECT_EQ(form.Label1->Parent(), form.Panel1);
  EXPECT_EQ(form.Label1->Font()->Color(), clLime);
  EXPECT_EQ(form.Label1->Font()->Style(), TFontStyles{TFontStyle::fsBold});
  EXPECT_FALSE(form.Label1->ParentFont());
  EXPECT_FALSE(form.Label1->ParentColor());
  // The panel is clBlack too, so the colour by itself could not tell an own colour from an
  // inherited one. The ParentColor flag checked before it does.
  EXPECT_EQ(form.Label1->Color(), clBlack);

  EXPECT_EQ(form.Image1->Parent(), form.Panel2);
  // Asserted, so that the size checks do not go on without a graphic.
  ASSERT_NE(form.Image1->Picture()->Graphic(), nullptr);
  EXPECT_EQ(form.Image1->Picture()->Width(), 3);
  EXPECT_EQ(form.Image1->Width(), 3);  // AutoSize: the picture's size
  EXPECT_EQ(form.Image1->Height(), 2);

  EXPECT_EQ(form.Button1->Parent(), &form);
  EXPECT_EQ(form.Button1->Caption(), "Start Cam");
  // Not stored in the layout either, so the button starts out as a tab stop.
  EXPECT_TRUE(form.Button1->TabStop());
  form.Button1->Click();
  EXPECT_EQ(form.Clicks, 1);

  EXPECT_EQ(form.SaveDialog1->DefaultExt(), ".jpg");
  EXPECT_EQ(form.SaveDialog1->Filter(), "JPEG|*.jpg");

  ASSERT_EQ(form.MainMenu1->Items()->Count(), 1);
  // Items() is the root entry of the menu. Menu1 hangs below it and Exit1 below Menu1, which
  // follows the nesting in the text.
  EXPECT_EQ(form.MainMenu1->Items()->Items(0), form.Menu1);
  ASSERT_EQ(form.Menu1->Count(), 1);
  EXPECT_EQ(form.Menu1->Items(0), form.Exit1);
  EXPECT_EQ(form.Exit1->Caption(), "Exit");
  form.Exit1->OnClick(form.Exit1);
  EXPECT_EQ(form.Exits, 1);
}

TEST(LayoutControlsTest, WrittenLayoutReadsBackToTheSameState) {
  TSampleForm form(kLayout);
  // The ParentColor pattern includes the TabOrder line that would follow it in a panel. Label1
  // does store ParentColor = False, but with ParentFont after it, so a search for the flag alone
  // would fail wrongly.
  const std::string text = WriteLayout(form);
  // Defaults stay out: bevels, the button's tab stop, the panels' own colour
  // flag, visibility, the dialog's filter index.
  for (const char* omitted : {"BevelOuter", "TabStop", "ParentColor = False\n    TabOrder",
                              "Visible", "FilterIndex", "Tag", "Anchors"})
    EXPECT_THAT(text, Not(HasSubstr(omitted))) << text;
  EXPECT_THAT(text, HasSubstr("  Menu = MainMenu1\n"));
  // The picture goes out as its resource name, not as image data. The six blanks are two for each
  // level of form, panel and image.
  EXPECT_THAT(text, HasSubstr("      Picture.Resource = 'tiny.bmp'\n"));
  EXPECT_THAT(text, HasSubstr("  BorderIcons = [biSystemMenu, biMinimize]\n"));

  // Writing the copy must give the same text again. A value lost in both passes would go unnoticed
  // by that comparison, so a few are also checked on the copy itself.
  TSampleForm copy(text);
  EXPECT_EQ(WriteLayout(copy), text);
  EXPECT_EQ(copy.Label1->Font()->Color(), clLime);
  EXPECT_EQ(copy.Image1->Picture()->Width(), 3);
  EXPECT_EQ(copy.Menu1->Items(0), copy.Exit1);
  EXPECT_EQ(copy.Menu(), copy.MainMenu1);
}

TEST(LayoutControlsTest, ControlsGoOnlyWhereTheyFit) {
  struct Case {
    const char* inner;
    const char* cls;
    const char* message;
  };
  const Case cases[] = {
      {"object L: TLabel\n object B: TButton\n end\n end", "ELayoutError",
       "Sample line 3: 'B: TButton' cannot be placed in 'L: TLabel'"},
      {"object M: TMainMenu\n object B: TButton\n end\n end", "ELayoutError",
       "Sample line 3: 'B: TButton' cannot be placed in 'M: TMainMenu'"},
      {"object P: TPanel\n object I: TMenuItem\n end\n end", "ELayoutError",
       "Sample line 3: 'I: TMenuItem' cannot be placed in 'P: TPanel'"},
      // The picture's own error goes on as the picture raised it.
      {"object I: TImage\n Picture.Resource = 'picture.bin'\n end", "EInvalidGraphic",
       "Unknown picture file extension (.bin)"},
  };
  for (const Case& c : cases) {
    try {
      // These texts hold no components for the bound fields, which would be an error too. The
      // expected one comes first because it is raised while the tree is still being built.
      TSampleForm form(std::string("object F: TForm\n") + c.inner + "\nend");
      ADD_FAILURE() << c.inner;
    } catch (const Exception& e) {
      // The class is compared by name, since both kinds of error arrive here through their common
      // base Exception.
      EXPECT_STREQ(e.ClassName(), c.cls) << c.inner;
      EXPECT_THAT(e.Message(), HasSubstr(c.message));
    }
  }
}

}  // namespace
