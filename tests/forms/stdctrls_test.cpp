// Buttons, labels, panels and image controls, checked on their drawn pixels.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPushButton>

#include <memory>

#include "extctrls.h"
#include "forms.h"
#include "stdctrls.h"

namespace {

// Draws |control|'s widget over a white image of |w| x |h|.
QImage Render(TControl& control, int w, int h) {
  // White marks the pixels that the control leaves unpainted.
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  // Without DrawWindowBackground in the flags, Qt does not fill the widget's background first,
  // which would hide what the control failed to paint.
  control.Widget()->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

// A solid graphic with a marker pixel at its top-left corner.
class SolidGraphic : public TGraphic {
 public:
  SolidGraphic(int w, int h) : FW(w), FH(h) {}
  int Width() const override { return FW; }
  int Height() const override { return FH; }
  // Both fills are placed from |dest|: the blue pixel shows where the control put the picture's
  // corner, and the red shows how far it reaches.
  void Draw(QPainter& p, const QRect& dest) const override {
    p.fillRect(dest, Qt::red);
    p.fillRect(QRect(dest.topLeft(), QSize(1, 1)), Qt::blue);
  }
  // Loading and saving do nothing, as the tests hand the graphic over ready-made through
  // SetGraphic.
  void LoadFromFile(const std::string&) override {}
  void LoadFromData(const std::uint8_t*, std::size_t) override {}
  void SaveToFile(const std::string&) const override {}

 private:
  int FW, FH;
};

// Gives each test a form of its own, with its handle created before controls are added. The form
// is black, so a control that painted its parent's colour would stand out against Render's white.
class ControlsOnAForm : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetColor(clBlack);
    form->HandleNeeded();
  }
  // The form is passed as the owner and frees the control, so tests keep a plain pointer and must
  // not delete it.
  template <class T>
  T* Add(int l, int t, int w, int h) {
    auto* c = new T(form.get());
    c->SetBounds(l, t, w, h);
    c->SetParent(form.get());
    return c;
  }
  std::unique_ptr<TForm> form;
};

TEST_F(ControlsOnAForm, LabelTakesTheSizeOfItsTextUnlessAutoSizeIsOff) {
  // Starts at 1 x 1, so the size checked below can only come from the caption.
  auto* label = Add<TLabel>(296, 40, 1, 1);
  label->SetCaption("Ostrevo");
  // Measured with the label's own font, so the expected sizes hold whichever font the machine
  // supplies.
  QFontMetrics fm(label->Font()->ToQFont());
  EXPECT_EQ(label->Width(), fm.horizontalAdvance("Ostrevo"));
  EXPECT_EQ(label->Height(), fm.height());
  EXPECT_EQ(label->Widget()->geometry(), QRect(296, 40, label->Width(), label->Height()));

  label->SetCaption("Vistrel V1.0 and more");
  EXPECT_EQ(label->Width(), fm.horizontalAdvance("Vistrel V1.0 and more"));

  // The change is made on the font object, not on the label, which has to notice it and measure
  // again.
  label->Font()->SetHeight(-22);  // a bigger font makes a bigger label
  // |fm| still holds the metrics of the font before the change.
  EXPECT_GT(label->Height(), fm.height());

  // AutoSize goes off before the bounds are set; otherwise the label would size itself to its text
  // again.
  label->SetAutoSize(false);
  label->SetBounds(0, 0, 10, 5);
  label->SetCaption("something long");
  EXPECT_EQ(label->Width(), 10);
  EXPECT_EQ(label->Height(), 5);
}

TEST_F(ControlsOnAForm, LabelFillsItsBackgroundUnlessTransparent) {
  auto* label = Add<TLabel>(0, 0, 0, 0);
  label->Font()->SetColor(clLime);
  label->SetColor(clNavy);
  label->SetCaption("W");
  const int w = label->Width(), h = label->Height();
  QImage img = Render(*label, w, h);
  EXPECT_EQ(img.pixelColor(w - 1, 0), QColor(0, 0, 0x80));  // a corner: background
  bool lime = false;
  // Smoothing can blend the letter's edges with the background, so one pixel with green above 200
  // is enough. Navy has no green, so the background cannot pass for text.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) lime |= img.pixelColor(x, y).green() > 200;
  EXPECT_TRUE(lime);

  label->SetTransparent(true);
  img = Render(*label, w, h);
  // The same corner now keeps the white that Render put there.
  EXPECT_EQ(img.pixelColor(w - 1, 0), QColor(Qt::white));
}

TEST_F(ControlsOnAForm, ImageDrawsThePictureAtItsOwnSizeFromTheTopLeftClipped) {
  auto* image = Add<TImage>(8, 8, 20, 20);
  // Larger than the control: cut off at its edges.
  image->Picture()->SetGraphic(std::make_unique<SolidGraphic>(40, 30));
  // Rendered 10 pixels larger than the control each way, so a 40 x 30 picture that ran past the 20
  // x 20 control would turn (25, 5) and (5, 25) red.
  QImage img = Render(*image, 30, 30);
  EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_EQ(img.pixelColor(19, 19), QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(25, 5), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(5, 25), QColor(Qt::white));
  EXPECT_EQ(image->Width(), 20);  // no auto-size

  // Smaller: the rest of the control shows what lies beneath.
  image->Picture()->SetGraphic(std::make_unique<SolidGraphic>(10, 5));
  img = Render(*image, 20, 20);
  // A 10 x 5 picture covers x 0 to 9 and y 0 to 4, so (9, 4) is its last pixel and the next two
  // points lie just outside.
  EXPECT_EQ(img.pixelColor(9, 4), QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(10, 4), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(9, 5), QColor(Qt::white));
}

TEST_F(ControlsOnAForm, ImageWithAutoSizeTakesThePicturesSize) {
  auto* image = Add<TImage>(8, 16, 105, 105);
  image->SetAutoSize(true);
  EXPECT_EQ(image->Width(), 105);  // nothing to size to yet
  // AutoSize is already on here, so the resize has to follow from the picture's change and not
  // from the setter.
  image->Picture()->SetGraphic(std::make_unique<SolidGraphic>(237, 214));
  EXPECT_EQ(image->Width(), 237);
  EXPECT_EQ(image->Height(), 214);
  EXPECT_EQ(image->Widget()->size(), QSize(237, 214));
  image->Picture()->SetGraphic(nullptr);  // emptied: keeps its size
  EXPECT_EQ(image->Width(), 237);
}

// Centring halves the space left over: 10 x 6 in 20 x 20 starts at (5, 7), and 40 x 30 at (-10,
// -5), cut alike on opposite sides. Stretching in proportion uses the smaller of the two ratios:
// 40 x 20 is halved to 20 x 10, while 5 x 10 doubles to 10 x 20 and is then centred at x = 5.
TEST(ImageDestRect, StretchCenterAndProportional) {
  const struct {
    bool stretch, center, proportional;
    QSize picture;
    QRect expected;
  } cases[] = {
      {false, false, false, {40, 30}, {0, 0, 40, 30}},
      {true, false, false, {40, 30}, {0, 0, 20, 20}},
      {false, true, false, {10, 6}, {5, 7, 10, 6}},
      {false, true, false, {40, 30}, {-10, -5, 40, 30}},
      {true, false, true, {40, 20}, {0, 0, 20, 10}},
      {false, false, true, {10, 5}, {0, 0, 10, 5}},  // proportional never enlarges
      {true, true, true, {5, 10}, {5, 0, 10, 20}},
  };
  for (const auto& c : cases) {
    // A new image for each case, so no flag carries over. It lives on the stack and therefore has
    // no owner.
    TImage image(nullptr);
    image.SetBounds(0, 0, 20, 20);
    image.SetStretch(c.stretch);
    image.SetCenter(c.center);
    image.SetProportional(c.proportional);
    image.Picture()->SetGraphic(
        std::make_unique<SolidGraphic>(c.picture.width(), c.picture.height()));
    EXPECT_EQ(image.DestRect(), c.expected)
        << c.stretch << c.center << c.proportional << " " << c.picture.width();
  }
}

TEST_F(ControlsOnAForm, PanelHasARaisedBevelOfOnePixelAndItsColour) {
  auto* panel = Add<TPanel>(0, 0, 30, 20);
  panel->SetColor(clBlack);
  QImage img = Render(*panel, 30, 20);
  const QColor light = ColorToQColor(clBtnHighlight);
  const QColor dark = ColorToQColor(clBtnShadow);
  // The four edges are sampled away from the corners, where the light and dark lines meet.
  EXPECT_EQ(img.pixel(0, 10), light.rgb());
  EXPECT_EQ(img.pixel(15, 0), light.rgb());
  EXPECT_EQ(img.pixel(29, 10), dark.rgb());
  EXPECT_EQ(img.pixel(15, 19), dark.rgb());
  // The first pixels inside the bevel at two opposite corners; a bevel two pixels wide would
  // colour them.
  EXPECT_EQ(img.pixelColor(1, 1), QColor(Qt::black));
  EXPECT_EQ(img.pixelColor(28, 18), QColor(Qt::black));
}

TEST_F(ControlsOnAForm, PanelCaptionIsCentred) {
  auto* panel = Add<TPanel>(0, 0, 200, 40);
  panel->SetColor(clBlack);
  panel->Font()->SetColor(clWhite);
  panel->SetCaption("Vistrel");
  QImage img = Render(*panel, 200, 40);
  // Impossible starting values: if no bright pixel is found, |right| stays below |left| and the
  // assertion after the loop fails.
  int left = 200, right = -1;
  // Leaves out two pixels at each edge, so the bevel's highlight is not taken for text.
  for (int y = 2; y < 38; ++y)
    for (int x = 2; x < 198; ++x)
      if (img.pixelColor(x, y).lightness() > 128) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  ASSERT_GE(right, left);
  // Columns run from 0 to 199, so centred text gives a sum of 199, such as 80 + 119. A tolerance
  // of 4 on the sum lets the middle be 2 pixels off, as glyphs need not fill their advance evenly.
  EXPECT_NEAR(left + right, 199, 4);  // the text's middle is the panel's middle
}

TEST_F(ControlsOnAForm, ButtonShowsItsCaptionAsWrittenAndClicksFireOnClick) {
  auto* button = Add<TButton>(184, 304, 75, 25);
  button->SetCaption("Take & Save");
  int clicks = 0;
  button->OnClick.Code = [&](TObject* sender) {
    EXPECT_EQ(sender, button);
    ++clicks;
  };
  auto* qb = static_cast<QPushButton*>(button->Widget());
  // Qt takes a single & as the mark of a shortcut letter, so it must be doubled to appear as one.
  EXPECT_EQ(qb->text(), "Take && Save");
  EXPECT_EQ(qb->geometry(), QRect(184, 304, 75, 25));
  EXPECT_EQ(qb->focusPolicy(), Qt::StrongFocus);
  // click() emits its signal before it returns, so the count can be read without running an event
  // loop.
  qb->click();
  EXPECT_EQ(clicks, 1);
}

}  // namespace
