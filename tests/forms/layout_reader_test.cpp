/*
 * Feeds layout texts to ReadLayout and checks the component tree, the bound fields and handlers,
 * and the errors that come out. The fixture registers the test classes and resets the call log and
 * the device count before each test, because both are shared between tests. Good layouts are
 * judged by the resulting values and by the order of the logged setter calls. Bad ones are judged
 * by message and line, and by the form being left without components. The last test loads layouts
 * by name from the compiled-in resources instead of from text.
 */
#include "layout_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "layout_test_classes.h"

using namespace layout_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A type of its own, so that the throwing properties registered for it below do not end up on
// TTestControl and the classes based on it.
class TTestFailing : public TTestControl {
 public:
  using TTestControl::TTestControl;
};

class TTestThrowingConstructor : public TTestControl {
 public:
  // The base part is already built with its owner when this throws, so its destructor runs during
  // unwinding. The test's final component count shows that the owner keeps no trace of it.
  explicit TTestThrowingConstructor(TComponent* owner) : TTestControl(owner) {
    throw EOutOfResources("Out of system resources");
  }
};

class LayoutReaderTest : public ::testing::Test {
 protected:
  // The fixture's form is constructed before SetUp runs, so clearing the log here also drops
  // anything its construction recorded. Found is static and one test changes it, hence the reset.
  // Register runs again for each test and must bear being repeated.
  void SetUp() override {
    Register();
    Calls().clear();
    TTestDevices::Found = 2;
  }
  static Bindings<TTestForm> formBindings() {
    // std::move lets the result be moved out of the chained builder instead of copied.
    return std::move(Bindings<TTestForm>()
                         .Field("Box1", &TTestForm::Box1)
                         .Field("Button1", &TTestForm::Button1)
                         .Field("Devices1", &TTestForm::Devices1)
                         .Handler("Button1Click", &TTestForm::Button1Click));
  }
  TTestForm form;
};

// The caption joins quoted pieces and a character code without a plus sign; #39 is the apostrophe.
// Link1 refers to Devices1, which is stored after it. Button1 sits inside Box1, which keeps the
// owner and the parent of a component apart.
const char* const kSample = R"(object Form1: TTestForm
  Left = 261
  Caption = 'It'#39's a window'
  Color = clBlack
  object Box1: TTestBox
    Left = -11
    Color = $00FF00
    Align = alClient
    Anchors = [akRight, akBottom]
    object Button1: TTestButton
      Caption = 'Go'
      OnClick = Button1Click
    end
  end
  object Link1: TTestLink
    Target = Devices1
  end
  object Devices1: TTestDevices
    Devices.Strings = (
      'stored one'
      'stored two')
    Running = True
    Picture.Resource = 'picture.bin'
  end
end
)";

TEST_F(LayoutReaderTest, BuildsTheComponentTreeWithTheStoredValues) {
  ReadLayout(form, kSample, "Sample", formBindings());

  EXPECT_EQ(form.Name(), "Form1");
  EXPECT_EQ(form.Left(), 261);
  EXPECT_EQ(form.Caption(), "It's a window");
  // Box1, Button1, Link1 and Devices1. Button1 is nested in Box1, yet its owner is the form; only
  // its Parent is the box.
  ASSERT_EQ(form.ComponentCount(), 4);  // the form owns every component
  ASSERT_NE(form.Box1, nullptr);
  ASSERT_NE(form.Button1, nullptr);
  ASSERT_NE(form.Devices1, nullptr);
  EXPECT_EQ(form.Box1, form.FindComponent("Box1"));

  EXPECT_EQ(form.Box1->Parent, &form);
  EXPECT_EQ(form.Box1->Left(), -11);
  EXPECT_EQ(form.Box1->Color(), 0x00FF00);
  EXPECT_EQ(form.Box1->Align(), TTestAlign::alClient);
  EXPECT_EQ(form.Box1->Anchors(), (TSet<TTestAnchor>{TTestAnchor::akRight, TTestAnchor::akBottom}));
  EXPECT_EQ(form.Button1->Parent, form.Box1);
  EXPECT_EQ(form.Button1->Caption(), "Go");
  EXPECT_EQ(form.Devices1->Parent, &form);

  // The event keeps the handler's name from the layout next to the callable. The call after it
  // shows that the callable is bound to this very form, whose Clicks goes up.
  EXPECT_EQ(form.Button1->OnClick().MethodName, "Button1Click");
  form.Button1->OnClick()(form.Button1);
  EXPECT_EQ(form.Clicks, 1);

  // The reference is to a component stored after the referring one.
  auto* link = dynamic_cast<TTestLink*>(form.FindComponent("Link1"));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Target(), form.Devices1);

  EXPECT_TRUE(form.Devices1->Running());
  EXPECT_EQ(form.Devices1->PictureName(), "picture.bin");
  // The zero byte in the middle would cut the data short if it were handled as a C string.
  const std::vector<std::uint8_t> picture = {'P', 'I', 'C', 0, 1, 'b', 'y', 't', 'e', 's'};
  EXPECT_EQ(form.Devices1->Picture, picture);

  for (int i = 0; i < form.ComponentCount(); ++i) EXPECT_FALSE(form.Components(i)->Loading());
  EXPECT_FALSE(form.Loading());
}

// A stored list is read the classic way: the property is read (the device
// list is made anew), then that list's lines are replaced by the stored ones.
// The count follows the enumeration, not the stored lines.
TEST_F(LayoutReaderTest, StringListReadsThePropertyThenReplacesItsLines) {
  TTestDevices::Found = 3;
  ReadLayout(form, R"(object Form1: TTestForm
  object Devices1: TTestDevices
    Devices.Strings = ('[ none ]')
  end
end)",
             "Devices");
  auto* devices = dynamic_cast<TTestDevices*>(form.FindComponent("Devices1"));
  ASSERT_NE(devices, nullptr);
  // Checked before Devices() is called below, because that call reads the property once more.
  EXPECT_EQ(devices->Reads, 2);  // the constructor's, then the reader's
  EXPECT_EQ(devices->Count(), 3);
  // The stored '[ none ]' is gone: reading the property again lists the three enumerated devices.
  EXPECT_THAT(devices->Devices()->Items(), ElementsAre("cam0", "cam1", "cam2"));
}

// Setters run in stored order (not declaration order, repeats included) while
// the component is loading; references follow once all components exist;
// Loaded() comes last, form first, after each component leaves loading.
TEST_F(LayoutReaderTest, SettersRunInStoredOrderThenReferencesThenLoaded) {
  ReadLayout(form, R"(object Form1: TTestForm
  Visible = False
  Left = 1
  object Link1: TTestLink
    Target = Box1
  end
  object Box1: TTestBox
    Caption = 'b'
    Left = 2
    Caption = 'c'
    OnClick = Button1Click
  end
  Color = 5
end)",
             "Order", Bindings<TTestForm>().Handler("Button1Click", &TTestForm::Button1Click));
  // Color is stored after the nested objects and so is set after theirs. Link1 comes first in the
  // text, but its Target waits until Box1 exists. The OnClick handler does not wait, since the
  // bindings are known from the start.
  EXPECT_THAT(Calls(),
              ElementsAre("Form1.Visible=0", "Form1.Left=1", "Box1.Caption=b", "Box1.Left=2",
                          "Box1.Caption=c", "Box1.OnClick=Button1Click", "Form1.Color=5",
                          "Link1.Target=Box1", "Form1.Loaded", "Box1.Loaded"));
}

TEST_F(LayoutReaderTest, ValueSyntax) {
  struct Case {
    const char* value;
    // A std::string rather than a C string, because one case ends in a zero character that has to
    // be compared too.
    std::string caption;
  };
  // #$41'B'#0 gives the three characters A, B and zero. Code 233 becomes the single byte E9, while
  // 8364 becomes the three UTF-8 bytes of the euro sign. A plus sign joins strings across a line
  // break, and two slashes start a comment only outside quotes.
  const Case cases[] = {
      {"'It''s'", "It's"},
      {"'a'#13#10'b'", "a\r\nb"},
      {"#$41'B'#0", std::string("AB\0", 3)},
      {"#233", "\xE9"},
      {"#8364", "\xE2\x82\xAC"},
      {"'ab' +\n  'cd' + #33", "abcd!"},
      {"''", ""},
      {"'//not a comment' // a comment", "//not a comment"},
  };
  for (const Case& c : cases) {
    TTestForm f;
    // The odd capitals are deliberate: keywords, class names and property names are matched
    // without regard to case.
    ReadLayout(f, std::string("OBJECT F: ttestform\n caption = ") + c.value + "\nEnd", "Syntax");
    EXPECT_EQ(f.Caption(), c.caption) << c.value;
  }
  struct IntCase {
    const char* value;
    int left;
  };
  // $FFFFFFFF is taken as a 32-bit pattern and gives -1, whereas decimal numbers have to lie in
  // the range of int. The smallest int is written as a subtraction because 2147483648 does not fit
  // in an int literal.
  const IntCase ints[] = {{"-11", -11},
                          {"+5", 5},
                          {"$10", 16},
                          {"$FFFFFFFF", -1},
                          {"2147483647", 2147483647},
                          {"-2147483648", -2147483647 - 1}};
  for (const IntCase& c : ints) {
    TTestForm f;
    // All on one line, which shows that the reader needs no line breaks between properties and
    // 'end'.
    ReadLayout(f, std::string("object F: TTestForm Left = ") + c.value + " end", "Syntax");
    EXPECT_EQ(f.Left(), c.left) << c.value;
  }
}

TEST_F(LayoutReaderTest, MalformedLayoutsRaiseErrorsNamingLayoutAndLine) {
  struct Case {
    std::string text;
    const char* message;  // after "Unit9 line "
  };
  const std::string head = "object Form1: TTestForm\n";
  std::string deep = head;
  for (int i = 0; i < 100; ++i) deep += "object B" + std::to_string(i) + ": TTestBox\n";
  const Case cases[] = {
      {"", "1: 'object' expected"},
      {"Left = 1", "1: 'object' expected"},
      {head + "  Left = 1\n", "3: 'end' missing"},
      {head + "end\nend\n", "3: text after the final 'end'"},
      {head + "  object X: TNope\n  end\nend", "2: unknown class 'TNope'"},
      {head + "\n  Colour = clBlack\nend", "3: unknown property 'Colour' of TTestForm"},
      {head + "  Color = clPurple\nend", "2: unknown value 'clPurple' for property 'Color'"},
      {head + "  Align = 2\nend", "2: property 'Align' of TTestForm wants an identifier"},
      {head + "  Anchors = [akLeft, akMiddle]\nend", "2: unknown value 'akMiddle'"},
      {head + "  Anchors = [akLeft,]\nend", "2: set element expected but ']' found"},
      {head + "  Anchors = [akLeft\nend", "3: ',' or ']' expected but 'end' found"},
      {head + "  Visible = Yes\nend", "2: property 'Visible' of TTestForm wants True or False"},
      {head + "  Left = 'ten'\nend", "2: property 'Left' of TTestForm wants an integer"},
      {head + "  Caption = 10\nend", "2: property 'Caption' of TTestForm wants a string"},
      {head + "  Left 5\nend", "2: '=' expected but a number found"},
      {head + "  Left =\nend", "3: value expected but 'end' found"},
      {head + "  Caption = 'abc\nend", "2: unterminated string"},
      {head + "  Caption = 'a' +\nend", "3: string after '+' expected"},
      {head + "  Caption = #\nend", "2: character code expected after '#'"},
      {head + "  Caption = #1114112\nend", "2: character code out of range"},
      {head + "  Left = 1.5\nend", "2: malformed number"},
      {head + "  Left = 12ab\nend", "2: malformed number"},
      {head + "  Left = @\nend", "2: unexpected character '@'"},
      {head + "  Left = \x01\nend", "2: unexpected character #1"},
      {head + "  Left = 99999999999999999999\nend", "2: integer overflow"},
      {head + "  Left = 2147483648\nend", "2: value 2147483648 out of range for property 'Left'"},
      {head + "  Left = $123456789\nend", "2: hexadecimal number too large"},
      {head + "  Left = $\nend", "2: hexadecimal digits expected after '$'"},
      {head + "  Devices.Strings = ('a')\nend", "2: unknown property 'Devices.Strings'"},
      {head + " object D: TTestDevices\n Devices.Strings = ('a' 1)\n end\nend",
       "3: string or ')' expected but a number found"},
      {head + " object D: TTestDevices\n Picture.Resource = 'nothing.bmp'\n end\nend",
       "3: resource 'nothing.bmp' not found"},
      {head + " object D: TTestDevices\n Picture.Resource = '../layouts/LayoutTest.lfm'\n end\nend",
       "3: resource '../layouts/LayoutTest.lfm' not found"},
      {head + "  object L: TTestLink\n  Target = Nobody\n  end\nend",
       "3: unknown component 'Nobody'"},
      {head + "  object L: TTestLink\n  Target = L\n  end\nend",
       "3: property 'Target' of TTestLink cannot refer to 'L: TTestLink'"},
      {head + "  OnClick = Nothing\nend", "2: unknown handler 'Nothing'"},
      {head + "  object A: TTestButton\n    object B: TTestButton\n    end\n  end\nend",
       "3: 'B: TTestButton' cannot be placed in 'A: TTestButton'"},
      {head + "  object L: TTestLink\n    object B: TTestButton\n    end\n  end\nend",
       "3: 'B: TTestButton' cannot be placed in 'L: TTestLink'"},
      {head + "  object Box1: TTestButton\n  end\nend",
       "2: the field 'Box1' cannot hold a TTestButton"},
      {head + "  object Box2: TTestBox\n  end\nend", "1: no component for the field 'Box1'"},
      {deep, "65: objects nested too deeply"},
  };
  const auto bindings = Bindings<TTestForm>().Field("Box1", &TTestForm::Box1);
  const TLayoutBindings none;
  for (const Case& c : cases) {
    TTestForm f;
    // A bound field without a component is an error in itself. The binding is therefore used only
    // for texts that mention a box, so that it cannot hide the error a case is about.
    const bool fields = c.text.find("Box") != std::string::npos;
    try {
      // The cast gives both branches the same type, so the reference picks one of the two objects
      // without copying it.
      ReadLayout(f, c.text, "Unit9", fields ? static_cast<const TLayoutBindings&>(bindings) : none);
      ADD_FAILURE() << "no error for:\n" << c.text;
    } catch (const ELayoutError& e) {
      EXPECT_THAT(e.Message(), HasSubstr(std::string("Unit9 line ") + c.message)) << c.text;
    }
    // What the failed read created is gone again.
    EXPECT_EQ(f.ComponentCount(), 0) << c.text;
    // A pointer left in the field or an entry left in Controls would refer to a destroyed
    // component.
    EXPECT_EQ(f.Box1, nullptr) << c.text;
    EXPECT_TRUE(f.Controls.empty()) << c.text;
  }
}

TEST_F(LayoutReaderTest, ComponentExceptionsKeepTheirClassAndMessage) {
  // Boom throws one of the library's own exceptions and Odd a plain standard one. Both are thrown
  // from setters, in the middle of a read, and must come out unchanged.
  RegisterClass<TTestFailing>("TTestFailing", "TTestControl")
      .Integer(
          "Boom", [](TTestFailing&) { return 0; },
          [](TTestFailing&, std::int64_t) { throw EInvalidGraphic("Bitmap image is not valid"); })
      .Integer(
          "Odd", [](TTestFailing&) { return 0; },
          [](TTestFailing&, std::int64_t) { throw std::runtime_error("odd"); });
  RegisterClass<TTestThrowingConstructor>("TTestThrowingConstructor", "TTestControl");
  const std::string head = "object F: TTestForm\n";
  struct Case {
    std::string text;
    // The expected class name, or null where the exception is not one of the library's own.
    const char* cls;
    const char* message;
    const char* stderrLine;
  } cases[] = {
      {head + " object B: TTestFailing\n  Boom = 1\n end\nend", "EInvalidGraphic",
       "Bitmap image is not valid", "Unit2 line 3: Bitmap image is not valid"},
      {head + " object C: TTestThrowingConstructor\n end\nend", "EOutOfResources",
       "Out of system resources", "Unit2 line 2: Out of system resources"},
      {head + " object B: TTestBox\n end\n object B: TTestBox\n end\nend", "EComponentError",
       "A component named B already exists", "Unit2 line 4: A component named B already exists"},
      {head + " object B: TTestFailing\n  Odd = 1\n end\nend", nullptr, "odd", "Unit2 line 3: odd"},
  };
  for (const Case& c : cases) {
    TTestForm f;
    ::testing::internal::CaptureStderr();
    // ELayoutError derives from Exception, so it has to be caught first; otherwise an error
    // wrapped by the reader would pass for the original. The layout name and line are expected on
    // stderr only, since the exception keeps its own message.
    try {
      ReadLayout(f, c.text, "Unit2");
      ADD_FAILURE() << "no error for:\n" << c.text;
    } catch (const ELayoutError& e) {
      ADD_FAILURE() << "wrapped as a layout error: " << e.Message();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.cls) << c.text;
      EXPECT_EQ(e.Message(), c.message) << c.text;
    } catch (const std::exception& e) {
      // Only the Odd case may end up here, and its null class name marks it.
      EXPECT_EQ(c.cls, nullptr) << c.text;
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
    // Ends the capture in every pass, whichever handler ran, because googletest allows only one
    // stderr capture at a time.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.stderrLine)) << c.text;
    EXPECT_EQ(f.ComponentCount(), 0) << c.text;
  }
}

TEST_F(LayoutReaderTest, LoadsLayoutsCompiledInAsResources) {
  LoadLayout(form, "LayoutTest", Bindings<TTestForm>().Field("Box1", &TTestForm::Box1));
  EXPECT_EQ(form.Caption(), "from resources");
  EXPECT_NE(form.Box1, nullptr);
  // A name without a resource raises the same error class as a malformed text, so callers have one
  // type to catch for both.
  EXPECT_THROW(LoadLayout(form, "NoSuchLayout"), ELayoutError);
}

}  // namespace
