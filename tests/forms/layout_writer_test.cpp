#include "layout_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "layout_reader.h"
#include "layout_test_classes.h"

using namespace layout_test;

namespace {

class LayoutWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Register();
    TTestDevices::Found = 2;
  }
  static const TLayoutBindings& handlers() {
    static const auto b = Bindings<TTestForm>().Handler("Button1Click", &TTestForm::Button1Click);
    return b;
  }
};

// Values at their stored default are left out (Left 0, Visible True, the
// default anchors, Running False, Count 0, an empty caption); the rest is
// written in declaration order, whatever the order it was read in. Left of
// TTestDevices is published again after its own properties.
TEST_F(LayoutWriterTest, WritesPropertiesInDeclarationOrderWithoutDefaults) {
  TTestForm form;
  ReadLayout(form, R"(object Form1: TTestForm
  Caption = 'It'#39's'#13#10'here'
  Left = 0
  Visible = True
  Anchors = [akLeft, akTop]
  Color = 12345
  object Box1: TTestBox
    Anchors = []
    Visible = False
    Align = alTop
    Left = -3
    object Button1: TTestButton
      OnClick = Button1Click
      Color = clLime
    end
  end
  object Link1: TTestLink
    Target = Button1
  end
  object Devices1: TTestDevices
    Left = 7
    Running = False
    Picture.Resource = 'picture.bin'
    Devices.Strings = ('a''b' '')
  end
  object TTestLink
  end
end
)",
             "W", handlers());
  // Reading the device list makes it anew, so what is written is the list
  // of a fresh enumeration.
  EXPECT_EQ(WriteLayout(form), R"(object Form1: TTestForm
  Caption = 'It''s'#13#10'here'
  Color = 12345
  object Box1: TTestBox
    Left = -3
    Align = alTop
    Anchors = []
    Visible = False
    object Button1: TTestButton
      Color = clLime
      OnClick = Button1Click
    end
  end
  object Link1: TTestLink
    Target = Button1
  end
  object Devices1: TTestDevices
    Devices.Strings = (
      'cam0'
      'cam1')
    Count = 2
    Picture.Resource = 'picture.bin'
    Left = 7
  end
  object TTestLink
  end
end
)");
}

// What the writer writes reads back to the same state: written again, it
// gives the same text.
TEST_F(LayoutWriterTest, OutputReadsBackToTheSameState) {
  TTestForm form;
  form.SetName("Form7");
  static const char kCaption[] = "quote ' tab \t nul \0 high \xC3\xA9 del \x7F";
  form.SetCaption(std::string(kCaption, sizeof kCaption - 1));
  form.SetColor(-16777201);
  form.SetAnchors({TTestAnchor::akRight});
  auto* box = new TTestBox(&form);
  box->SetName("Box1");
  box->SetParent(&form);
  box->SetAlign(TTestAlign::alClient);
  auto* button = new TTestButton(&form);
  button->SetName("Button1");
  button->SetParent(box);
  TNotifyEvent click;
  click.Code = [&form](TObject* s) { form.Button1Click(s); };
  click.MethodName = "Button1Click";
  button->SetOnClick(click);
  auto* link = new TTestLink(&form);
  link->SetName("Link1");
  link->SetTarget(&form);  // the form itself

  const std::string text = WriteLayout(form);
  TTestForm copy;
  ReadLayout(copy, text, "Copy",
             Bindings<TTestForm>()
                 .Field("Box1", &TTestForm::Box1)
                 .Field("Button1", &TTestForm::Button1)
                 .Handler("Button1Click", &TTestForm::Button1Click));
  EXPECT_EQ(copy.Name(), "Form7");
  EXPECT_EQ(copy.Caption(), form.Caption());
  EXPECT_EQ(copy.Color(), -16777201);
  EXPECT_EQ(copy.Anchors(), form.Anchors());
  ASSERT_NE(copy.Box1, nullptr);
  EXPECT_EQ(copy.Box1->Align(), TTestAlign::alClient);
  EXPECT_EQ(copy.Button1->Parent, copy.Box1);
  copy.Button1->OnClick()(copy.Button1);
  EXPECT_EQ(copy.Clicks, 1);
  EXPECT_EQ(dynamic_cast<TTestLink*>(copy.FindComponent("Link1"))->Target(), &copy);
  EXPECT_EQ(WriteLayout(copy), text);
}

TEST_F(LayoutWriterTest, StringLiteralsKeepEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (const std::string& s : {all, std::string("''"), std::string("#1"), std::string()}) {
    TTestForm form;
    ReadLayout(form, "object F: TTestForm\n Caption = " + LayoutStringLiteral(s) + "\nend", "S");
    EXPECT_EQ(form.Caption(), s);
  }
  EXPECT_EQ(LayoutStringLiteral("a'b\nc"), "'a''b'#10'c'");
}

TEST_F(LayoutWriterTest, UnregisteredClassIsAnError) {
  TTestForm form;
  form.SetName("F");
  (new TComponent(&form))->SetName("Plain");  // registered: TComponent
  EXPECT_NO_THROW(WriteLayout(form));
  // A class that names itself but is not registered is not written as its base.
  struct TStray : TComponent {
    using TComponent::TComponent;
    const char* ClassName() const override { return "TStray"; }
  };
  (new TStray(&form))->SetName("Stray");
  EXPECT_THROW(WriteLayout(form), ELayoutError);
}

}  // namespace
