// Windowed and graphic controls: handles, parents, ownership and inheritance.
#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "controls.h"
#include "extctrls.h"
#include "forms.h"
#include "stdctrls.h"

namespace {

// Counts its destructions so that double or missing deletes show.
int g_destroyed = 0;
class CountedPanel : public TPanel {
 public:
  using TPanel::TPanel;
  ~CountedPanel() override { ++g_destroyed; }
};

TEST(WinControlHandle, MadeOnFirstAskTogetherWithItsParentsAndSiblings) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  auto* button = new TButton(form.get());
  button->SetParent(panel);
  auto* label = new TLabel(form.get());
  label->SetParent(form.get());

  EXPECT_FALSE(form->HandleAllocated());
  EXPECT_FALSE(panel->HandleAllocated());
  EXPECT_EQ(panel->Widget(), nullptr);

  HWND h = button->Handle();
  EXPECT_TRUE(IsWindow(h));
  EXPECT_TRUE(form->HandleAllocated());
  EXPECT_TRUE(panel->HandleAllocated());
  EXPECT_EQ(window::WidgetOf(h), button->Widget());
  EXPECT_EQ(button->Widget()->parentWidget(), panel->Widget());
  // The graphic control got its widget inside the form's client area.
  ASSERT_NE(label->Widget(), nullptr);
  EXPECT_EQ(label->Widget()->parentWidget(), form->ClientWidget());
  EXPECT_EQ(button->Handle(), h);  // asked again: the same window
}

TEST(WinControlHandle, ControlAddedToALiveParentGetsItsWindowAtOnce) {
  auto form = std::make_unique<TForm>(nullptr);
  form->HandleNeeded();
  auto* panel = new TPanel(form.get());
  panel->SetBounds(3, 4, 50, 60);
  panel->SetParent(form.get());
  ASSERT_TRUE(panel->HandleAllocated());
  EXPECT_EQ(panel->Widget()->geometry(), QRect(3, 4, 50, 60));
}

TEST(WinControlHandle, DiesWithTheParent) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  auto* inner = new TPanel(form.get());
  inner->SetParent(panel);
  HWND formHandle = form->Handle();
  HWND innerHandle = inner->Handle();
  form.reset();
  EXPECT_FALSE(IsWindow(formHandle));
  EXPECT_FALSE(IsWindow(innerHandle));
}

TEST(WinControlHandle, ParentWindowDestroyedBehindTheControlsBack) {
  // The window goes away first (as a child of a destroyed window would); the
  // control must not delete it again, and asks for a new one on demand.
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  HWND old = panel->Handle();
  EXPECT_TRUE(DestroyWindow(form->Handle()));
  EXPECT_FALSE(IsWindow(old));
  EXPECT_FALSE(panel->HandleAllocated());
  EXPECT_TRUE(IsWindow(panel->Handle()));
  EXPECT_NE(panel->Handle(), old);
}

TEST(ControlOwnership, DestroyingAParentDestroysWhatItParentsOnce) {
  g_destroyed = 0;
  auto form = std::make_unique<TForm>(nullptr);
  auto* outer = new CountedPanel(form.get());
  outer->SetParent(form.get());
  auto* inner = new CountedPanel(form.get());  // owned by the form, parented by |outer|
  inner->SetParent(outer);
  auto* other = new CountedPanel(form.get());
  other->SetParent(form.get());
  form->HandleNeeded();
  HWND innerHandle = inner->Handle();

  delete outer;
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_FALSE(IsWindow(innerHandle));
  // Both left their owner; the form still owns the third panel only.
  ASSERT_EQ(form->ComponentCount(), 1);
  EXPECT_EQ(form->Components(0), other);
  EXPECT_EQ(form->ControlCount(), 1);

  form.reset();
  EXPECT_EQ(g_destroyed, 3);
}

TEST(ControlOwnership, ControlOwnedElsewhereStillGoesWithItsParent) {
  g_destroyed = 0;
  TComponent keeper(nullptr);
  {
    TForm form(nullptr);
    auto* panel = new CountedPanel(&keeper);
    panel->SetParent(&form);
    form.HandleNeeded();
  }
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(keeper.ComponentCount(), 0);
}

TEST(ControlInheritance, FontAndColourFollowTheParentUntilSetOwn) {
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  auto* button = new TButton(&form);
  button->SetParent(panel);
  auto* label = new TLabel(&form);
  label->Font()->SetColor(clLime);  // a font of its own
  label->SetColor(clBlack);
  label->SetParent(panel);
  auto* plain = new TLabel(&form);
  plain->SetParent(panel);

  form.Font()->SetName("Liberation Serif");
  form.Font()->SetHeight(-15);
  EXPECT_EQ(button->Font()->Name(), "Liberation Serif");  // through the panel
  EXPECT_EQ(button->Font()->Height(), -15);
  EXPECT_TRUE(button->ParentFont());
  EXPECT_EQ(label->Font()->Name(), "MS Sans Serif");
  EXPECT_EQ(label->Font()->Color(), clLime);
  EXPECT_FALSE(label->ParentFont());

  panel->SetColor(clNavy);
  EXPECT_EQ(plain->Color(), clNavy);
  EXPECT_EQ(label->Color(), clBlack);

  label->SetParentFont(true);
  EXPECT_EQ(label->Font()->Name(), "Liberation Serif");
}

TEST(ControlBounds, ResizeFiresOnResizeOnlyWhenTheSizeChanges) {
  TPanel panel(nullptr);
  int resized = 0;
  panel.OnResize.Code = [&](TObject*) { ++resized; };
  panel.SetBounds(0, 0, 10, 10);
  panel.SetLeft(5);
  panel.SetWidth(-3);  // clamped to 0
  EXPECT_EQ(resized, 2);
  EXPECT_EQ(panel.Width(), 0);
  EXPECT_EQ(panel.Left(), 5);
}

TEST(ControlStacking, GraphicControlsLieBelowWindowedSiblings) {
  TForm form(nullptr);
  auto* label = new TLabel(&form);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  form.HandleNeeded();
  label->SetParent(&form);  // made after the panel, still drawn beneath it
  const QObjectList& kids = form.ClientWidget()->children();
  EXPECT_LT(kids.indexOf(label->Widget()), kids.indexOf(panel->Widget()));
}

}  // namespace
