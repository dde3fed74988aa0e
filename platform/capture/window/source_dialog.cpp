// The driver's dialogs.
#include "source_dialog.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>

#include "accessible.h"
#include "camera_settings.h"
#include "pixel_formats.h"

namespace capture {
namespace {

// Builds the modal dialog that adjusts a camera's controls and picks its frame size, pixel format
// and rate. Control edits reach the camera at once through Change, and Refresh and Show then bring
// the widgets back in line with what the camera reports; Cancel writes the starting values back.
// The format page only collects a choice: size fills the formats, format fills the rates, and
// chosenFormat reads the result. Widgets and signal handlers refer to controls by their index in
// controls_, so that list must keep its order while the dialog lives.
DialogHook g_hook;

int ToInt(std::int64_t v) {
  // Qt's sliders and spin boxes take int, so a 64-bit value is clamped instead of wrapping:
  // 5000000000 becomes 2147483647.
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

double Scale(const ControlInfo& c) {
  // The factor between the raw control value and the number shown: with 2 decimals it is 100, so
  // raw 150 reads 1.50.
  return std::pow(10.0, c.decimals);
}

QString SizeText(int w, int h) {
  return QStringLiteral("%1 x %2").arg(w).arg(h);
}

// A rate as the rate list's item data, and back.
QVariant RateData(const FrameRate& r) {
  // num goes into the upper 32 bits and den into the lower: {30, 1} is stored as 0x1E00000001. The
  // exact fraction survives the trip through the combo box, which a rounded fps number would not.
  return QVariant::fromValue<qulonglong>((static_cast<qulonglong>(r.num) << 32) | r.den);
}
FrameRate RateOfData(const QVariant& v) {
  const qulonglong d = v.toULongLong();
  return {static_cast<std::uint32_t>(d >> 32), static_cast<std::uint32_t>(d & 0xffffffffu)};
}

// The rates to choose from: those listed, or in a range its ends and the
// usual rates between them.
std::vector<FrameRate> RateChoices(const FormatOption& o) {
  if (!o.rateRange()) return o.rates;
  // Runs from fast to slow. A range of 30 down to 5 fps gives 30, 25, 24, 20, 15, 10, 7.5, 5: the
  // ends come from the option itself, and a usual rate equal to an end is left out so that it is
  // not listed twice.
  std::vector<FrameRate> out{o.fastest};
  for (const double fps :
       {120.0, 60.0, 50.0, 30.0, 25.0, 24.0, 20.0, 15.0, 10.0, 7.5, 5.0, 2.0, 1.0})
    if (fps < o.fastest.fps() && fps > o.slowest.fps() && !SameRate(fps, o.fastest.fps()) &&
        !SameRate(fps, o.slowest.fps()))
      out.push_back(RateOfFps(fps));
  if (o.slowest.known() && !SameRate(o.slowest.fps(), o.fastest.fps())) out.push_back(o.slowest);
  return out;
}

// The label of a control, tied to it: clicking the label or its access key
// reaches the control, and screen readers read the control by it.
QLabel* LabelFor(const QString& text, QWidget* control) {
  auto* label = new QLabel(text);
  label->setBuddy(control);
  control->setAccessibleName(text);
  return label;
}

}  // namespace

void SetDialogHook(DialogHook hook) {
  g_hook = std::move(hook);
}

int RunDialog(QDialog& dialog) {
  bool closedByHook = false;
  // Connected before the hook runs, so that a hook which accepts or rejects the dialog straight
  // away is noticed. Calling exec after that would show the dialog again and wait for a second
  // answer.
  QObject::connect(&dialog, &QDialog::finished, &dialog, [&closedByHook] { closedByHook = true; });
  if (g_hook) g_hook(&dialog);
  if (closedByHook) return dialog.result();
  return dialog.exec();
}

// The pages come first because later steps depend on what they fill in: controls_ decides on the
// defaults button and on following the device, and sizeBox_ tells whether there is a format page.
// The controls source is kept by reference and must outlive the dialog.
SourceDialog::SourceDialog(ControlSource& controls, std::vector<FormatOption> options,
                           const std::vector<OfferedFormat>& offered, const FormatOption& current,
                           int pages, QWidget* parent)
    : QDialog(parent), source_(controls), options_(std::move(options)), current_(current) {
  for (const OfferedFormat& f : offered)
    if (!IsSupportedPixelFormat(f.fourcc)) unusable_.push_back(f);
  setWindowTitle(pages & kControlsPage ? tr("Video Source") : tr("Video Format"));
  window::SetAccessibleRole(this, QAccessible::Dialog);  // says that it is modal
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  layout->addWidget(tabs);
  if (pages & kControlsPage) tabs->addTab(BuildControlsPage(), tr("Controls"));
  if (pages & kFormatPage) tabs->addTab(BuildFormatPage(), tr("Format"));
  if (tabs->count() == 1) tabs->tabBar()->hide();

  error_ = new QLabel(this);
  error_->setObjectName("error");
  error_->setWordWrap(true);
  error_->setStyleSheet("color: #b00020");
  // Read out by screen readers as an alert whenever it appears.
  window::SetAccessibleRole(error_, QAccessible::AlertMessage);
  error_->hide();
  layout->addWidget(error_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  if (!controls_.empty()) {
    // The way back to the camera's own starting values; what was kept for
    // the camera goes with OK.
    QPushButton* defaults = buttons->addButton(QDialogButtonBox::RestoreDefaults);
    defaults->setObjectName("restoreDefaults");
    defaults->setAccessibleDescription(
        tr("Returns every control to the camera's defaults and forgets the settings kept for "
           "this camera"));
    connect(defaults, &QPushButton::clicked, this, &SourceDialog::RestoreDefaults);
  }
  layout->addWidget(buttons);

  if (sizeBox_) {
    const int i = sizeBox_->findData(QSize(current.width, current.height));
    if (i >= 0) sizeBox_->setCurrentIndex(i);
    // Called directly because the signal cannot be relied on here: the first size was selected
    // before the handler was connected, and choosing it again emits nothing.
    FillFormats();
    const int f = formatBox_->findData(current.pixelFormat);
    if (f >= 0) formatBox_->setCurrentIndex(f);
    // The steps above have already filled the rate list through the format box's signal, so the
    // running rate is passed explicitly to be selected.
    FillRates(current.rate().fps());
  }

  // Values that change by themselves (auto exposure, ...) or by another
  // program, and flags that follow other controls, stay current while the
  // dialog is open: from the device's control events, or by polling a device
  // that sends none.
  if (!controls_.empty())
    follows_ = source_.Follow(&controls_, [this](int changed) {
      if (changed >= 0)
        Show(static_cast<std::size_t>(changed));
      else
        Refresh();
    });
  if (!controls_.empty() && !follows_) {
    refresh_ = new QTimer(this);
    refresh_->setInterval(1000);
    connect(refresh_, &QTimer::timeout, this, &SourceDialog::Refresh);
    refresh_->start();
  }
}

SourceDialog::~SourceDialog() {
  // Ends the following before controls_ and the widgets are destroyed, since the callback uses
  // both.
  source_.Unfollow();
}

QWidget* SourceDialog::BuildControlsPage() {
  controls_ = source_.Query();
  // Remembered for reject, which puts these values back.
  for (const ControlInfo& c : controls_) initial_[c.id] = c.value;
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  if (controls_.empty()) form->addRow(new QLabel(tr("This device has no adjustable controls.")));
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const ControlInfo& c = controls_[i];
    const QString name = QString::fromStdString(c.name);
    QWidget* w = nullptr;
    switch (c.type) {
      case V4L2_CTRL_TYPE_INTEGER: {
        // Slider and number sit in the page itself, beside their label.
        auto* h = new QHBoxLayout;
        auto* slider = new QSlider(Qt::Horizontal);
        // Ranges are set before the signals are connected. A range that excludes 0 moves the value
        // and emits valueChanged, which would otherwise write to the camera while the page is
        // still being built, before error_ exists.
        slider->setRange(ToInt(c.minimum), ToInt(c.maximum));
        slider->setSingleStep(ToInt(c.step));
        // A tenth of the range, but at least one step: 0 to 255 gives 25, while 0 to 5 would give
        // 0 and so uses the step.
        slider->setPageStep(std::max(ToInt(c.step), ToInt((c.maximum - c.minimum) / 10)));
        // Holds back the slider's own valueChanged until it is released. During a drag sliderMoved
        // sets the number box instead, and that box's valueChanged calls Change, so the camera
        // still follows the drag.
        slider->setTracking(false);
        h->addWidget(slider, 1);
        connect(slider, &QSlider::valueChanged, this, [this, i](int v) { Change(i, v); });
        if (c.decimals > 0) {
          // A fractional value: the slider counts its smallest steps.
          const double scale = Scale(c);
          auto* spin = new QDoubleSpinBox;
          spin->setDecimals(c.decimals);
          spin->setRange(ToInt(c.minimum) / scale, ToInt(c.maximum) / scale);
          spin->setSingleStep(ToInt(c.step) / scale);
          // Typed text counts only when editing ends; otherwise typing 120 would send 1 and 12
          // first. The same goes for the whole-number box below.
          spin->setKeyboardTracking(false);
          spin->setObjectName(name + " value");
          h->addWidget(spin);
          connect(slider, &QSlider::sliderMoved, spin,
                  [spin, scale](int v) { spin->setValue(v / scale); });
          connect(spin, &QDoubleSpinBox::valueChanged, this,
                  [this, i, scale](double v) { Change(i, std::llround(v * scale)); });
          values_[c.id] = spin;
        } else {
          auto* spin = new QSpinBox;
          spin->setRange(ToInt(c.minimum), ToInt(c.maximum));
          spin->setSingleStep(ToInt(c.step));
          spin->setKeyboardTracking(false);
          spin->setObjectName(name + " value");
          h->addWidget(spin);
          connect(slider, &QSlider::sliderMoved, spin, &QSpinBox::setValue);
          connect(spin, &QSpinBox::valueChanged, this, [this, i](int v) { Change(i, v); });
          values_[c.id] = spin;
        }
        // The slider goes into widgets_ and its number box into values_; Show expects this pairing
        // and updates both together.
        w = slider;
        values_[c.id]->setAccessibleName(name);
        form->addRow(LabelFor(name, slider), h);
        break;
      }
      case V4L2_CTRL_TYPE_BOOLEAN: {
        auto* box = new QCheckBox;
        connect(box, &QCheckBox::stateChanged, this, [this, i](int state) {
          // The partial state stands for a value the camera does not tell, so it is never sent.
          if (state != Qt::PartiallyChecked) Change(i, state == Qt::Checked ? 1 : 0);
        });
        w = box;
        form->addRow(LabelFor(name, box), box);
        break;
      }
      case V4L2_CTRL_TYPE_MENU:
      case V4L2_CTRL_TYPE_INTEGER_MENU: {
        auto* box = new QComboBox;
        // Each entry carries its menu index as data, because the indexes may have gaps: in a menu
        // with only 1 and 3, the second row is item 1 but must send 3.
        for (const auto& [index, text] : c.menu)
          box->addItem(QString::fromStdString(text), QVariant::fromValue<qlonglong>(index));
        // activated comes only from the user's choice, and also when the entry already selected is
        // picked again, so filling the box here does not write to the camera.
        connect(box, &QComboBox::activated, this,
                [this, i, box](int item) { Change(i, box->itemData(item).toLongLong()); });
        w = box;
        form->addRow(LabelFor(name, box), box);
        break;
      }
      case V4L2_CTRL_TYPE_BUTTON: {
        auto* button = new QPushButton(name);
        // The value is a placeholder: Change makes no comparison for buttons, so every press
        // reaches the camera.
        connect(button, &QPushButton::clicked, this, [this, i] { Change(i, 0); });
        w = button;
        form->addRow(QString(), button);
        break;
      }
      default:
        // Other types get no row, but they keep their place in controls_, so the indexes captured
        // by the handlers stay right. Show finds no widget for them and returns.
        continue;
    }
    w->setObjectName(name);
    widgets_[c.id] = w;
    Show(i);
  }
  auto* scroll = new QScrollArea;
  scroll->setWidget(page);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  return scroll;
}

QWidget* SourceDialog::BuildFormatPage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  sizeBox_ = new QComboBox;
  sizeBox_->setObjectName("size");
  formatBox_ = new QComboBox;
  formatBox_->setObjectName("pixelFormat");
  std::vector<QSize> sizes;
  for (const FormatOption& o : options_) {
    const QSize s(o.width, o.height);
    // An option exists for each pairing of size and pixel format, so the same size can occur
    // several times but is listed once.
    if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
  }
  // Smallest area first, the narrower one first when areas are equal: 640 x 480 comes before 1280
  // x 720, and 400 x 300 before 600 x 200.
  std::sort(sizes.begin(), sizes.end(), [](const QSize& a, const QSize& b) {
    return a.width() * a.height() < b.width() * b.height() ||
           (a.width() * a.height() == b.width() * b.height() && a.width() < b.width());
  });
  for (const QSize& s : sizes) sizeBox_->addItem(SizeText(s.width(), s.height()), s);
  rateBox_ = new QComboBox;
  rateBox_->setObjectName("frameRate");
  rateRange_ = new QLabel;
  rateRange_->setObjectName("frameRateRange");
  auto* rates = new QHBoxLayout;
  rates->addWidget(rateBox_, 1);
  rates->addWidget(rateRange_);
  // Connected after the sizes are in, so adding them does not fill the other two boxes early; the
  // constructor does that once the current size is selected.
  connect(sizeBox_, &QComboBox::currentIndexChanged, this, [this] { FillFormats(); });
  connect(formatBox_, &QComboBox::currentIndexChanged, this, [this] { FillRates(); });
  form->addRow(LabelFor(tr("Frame size"), sizeBox_), sizeBox_);
  form->addRow(LabelFor(tr("Pixel format"), formatBox_), formatBox_);
  form->addRow(LabelFor(tr("Frame rate"), rateBox_), rates);
  return page;
}

void SourceDialog::FillFormats() {
  const QSize size = sizeBox_->currentData().toSize();
  // Read before clear, which loses the selection, so that the same pixel format can be selected
  // again if the new size has it.
  const QVariant keep = formatBox_->currentData();
  formatBox_->clear();
  for (const FormatOption& o : options_) {
    if (o.width != size.width() || o.height != size.height()) continue;
    QString text = QString::fromStdString(FourccText(o.pixelFormat)) + QStringLiteral(": ") +
                   QString::fromStdString(PixelFormatDescription(o.pixelFormat));
    if (o.maxFps > 0) text += QStringLiteral(", up to %1 fps").arg(static_cast<int>(o.maxFps));
    formatBox_->addItem(text, o.pixelFormat);
  }
  // What the device offers beyond that, listed so the user knows, not chosen.
  for (const OfferedFormat& f : unusable_) {
    formatBox_->addItem(QString::fromStdString(FourccText(f.fourcc)) + QStringLiteral(": ") +
                            QString::fromStdString(f.description) + tr(" (cannot be shown)"),
                        0u);
    // The cast succeeds for the model a combo box has by default, and the entry just added is its
    // last row. The data 0 keeps the entry from being taken for one of the usable formats.
    if (auto* model = qobject_cast<QStandardItemModel*>(formatBox_->model()))
      model->item(formatBox_->count() - 1)->setEnabled(false);
  }
  // If the earlier format is not offered at this size, the first entry stays selected, as a combo
  // box selects the first item added to an empty list.
  const int i = keep.isValid() ? formatBox_->findData(keep) : -1;
  if (i >= 0) formatBox_->setCurrentIndex(i);
}

// Null without a format page, with nothing selected, or when the selection matches no usable
// option. Otherwise the pointer leads into options_ and is good as long as that list is unchanged.
const FormatOption* SourceDialog::selectedOption() const {
  if (!sizeBox_ || sizeBox_->currentIndex() < 0 || formatBox_->currentIndex() < 0) return nullptr;
  const QSize size = sizeBox_->currentData().toSize();
  const std::uint32_t fourcc = formatBox_->currentData().toUInt();
  for (const FormatOption& o : options_)
    if (o.width == size.width() && o.height == size.height() && o.pixelFormat == fourcc) return &o;
  return nullptr;
}

void SourceDialog::FillRates(double preferred) {
  if (!rateBox_) return;
  // Without a preferred rate the one selected now is carried over, so it has to be read before the
  // list is cleared.
  if (preferred <= 0 && rateBox_->currentIndex() >= 0)
    preferred = RateOfData(rateBox_->currentData()).fps();
  const QSignalBlocker block(rateBox_);
  rateBox_->clear();
  rateRange_->clear();
  rateRange_->hide();
  const FormatOption* o = selectedOption();
  std::vector<FrameRate> choices = o ? RateChoices(*o) : std::vector<FrameRate>{};
  // The rate the camera runs at now is among them, whatever it lists.
  if (!choices.empty() && o->pixelFormat == current_.pixelFormat && o->width == current_.width &&
      o->height == current_.height && current_.rate().known() &&
      std::none_of(choices.begin(), choices.end(), [this](const FrameRate& r) {
        return SameRate(r.fps(), current_.rate().fps());
      })) {
    // Camera running at 12 fps with 30, 15 and 5 listed: the list becomes 30, 15, 12, 5, because
    // sorting puts the added rate in its place.
    choices.push_back(current_.rate());
    std::stable_sort(choices.begin(), choices.end(),
                     [](const FrameRate& a, const FrameRate& b) { return a.fps() > b.fps(); });
  }
  // The single entry holds an empty rate, which chosenFormat reads back as no choice made here.
  if (choices.empty()) {
    // The camera sets the rate itself.
    rateBox_->addItem(o && o->maxFps > 0 ? tr("as the camera chooses (up to %1 fps)")
                                               .arg(QString::fromStdString(FpsText(o->maxFps)))
                                         : tr("as the camera chooses"),
                      RateData({}));
    rateBox_->setEnabled(false);
    return;
  }
  // From here on o is not null, since choices are only ever filled from a selected option.
  rateBox_->setEnabled(true);
  for (const FrameRate& r : choices)
    rateBox_->addItem(tr("%1 fps").arg(QString::fromStdString(FpsText(r.fps()))), RateData(r));
  if (o->rateRange()) {
    // Any rate in the range can be had; the list holds the usual ones.
    const QString range = tr("offered: %1").arg(QString::fromStdString(RatesText(*o)));
    rateRange_->setText(range);
    rateRange_->show();
    rateBox_->setAccessibleDescription(range);
  } else {
    rateBox_->setAccessibleDescription(QString());
  }
  FrameRate want = DefaultRate(*o);
  // A preferred rate wins only if it is among the choices; otherwise the option's default rate is
  // looked for, and if that is not listed either, the first entry stays selected.
  if (preferred > 0) {
    for (const FrameRate& r : choices)
      if (SameRate(r.fps(), preferred)) want = r;
  }
  for (int i = 0; i < rateBox_->count(); ++i)
    if (SameRate(RateOfData(rateBox_->itemData(i)).fps(), want.fps())) {
      rateBox_->setCurrentIndex(i);
      break;
    }
}

// Answers a copy of the selected option with the chosen rate set, or an empty option when nothing
// usable is selected. With no rate to choose, the running rate is kept if size and pixel format
// are unchanged; otherwise the option keeps the rate it was listed with.
FormatOption SourceDialog::chosenFormat() const {
  const FormatOption* o = selectedOption();
  if (!o) return {};
  FormatOption f = *o;
  const FrameRate r =
      rateBox_ && rateBox_->currentIndex() >= 0 ? RateOfData(rateBox_->currentData()) : FrameRate{};
  if (r.known())
    f.SetRate(r);
  else if (f.pixelFormat == current_.pixelFormat && f.width == current_.width &&
           f.height == current_.height)
    f.SetRate(current_.rate());  // a rate the camera sets itself stays as it is
  return f;
}

QWidget* SourceDialog::controlWidget(std::uint32_t id) const {
  auto it = widgets_.find(id);
  return it == widgets_.end() ? nullptr : it->second;
}

QWidget* SourceDialog::valueBox(std::uint32_t id) const {
  auto it = values_.find(id);
  return it == values_.end() ? nullptr : it->second;
}

QString SourceDialog::errorText() const {
  return error_->text();
}

void SourceDialog::Change(std::size_t i, std::int64_t value) {
  ControlInfo& c = controls_[i];
  // Slider and number box report the same edit one after the other; the second report finds the
  // value already in place and stops here. An unknown value never counts as equal, because c.value
  // is then not the camera's.
  if (c.type != V4L2_CTRL_TYPE_BUTTON && value == c.value && !c.valueUnknown) return;
  if (source_.Set(c, value)) {
    error_->clear();
    error_->hide();
    // Marks the control for changedControls and for being put back by reject. A button holds no
    // value, so there is nothing to keep or undo.
    if (c.type != V4L2_CTRL_TYPE_BUTTON) changed_.insert(c.id);
  } else {
    // A USB camera that refuses a request stalls it, and the driver passes
    // that on as one of these (uvcvideo turns the camera's own error code
    // into EILSEQ, EPIPE or EREMOTEIO); their C library texts mean nothing
    // to the user.
    const int error = errno;
    const QString why = error == ETIMEDOUT ? tr("the camera did not answer")
                        : error == EILSEQ || error == EPIPE || error == EPROTO || error == EREMOTEIO
                            ? tr("the camera refused the change")
                            : QString::fromLocal8Bit(std::strerror(error));
    ShowError(tr("Could not set \"%1\": %2").arg(QString::fromStdString(c.name), why));
  }
  // Other controls may have become active or inactive; the device may also
  // have adjusted or refused the value.
  Refresh();
}

void SourceDialog::ShowError(const QString& text) {
  // Shown afresh, so that screen readers announce a new error too.
  error_->hide();
  error_->setText(text);
  error_->setAccessibleName(text);
  error_->show();
  QAccessibleEvent alert(error_, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

std::vector<ControlInfo> SourceDialog::changedControls() const {
  std::vector<ControlInfo> changed;
  // The copies carry the values last read into controls_, which can differ from what was asked for
  // if the camera adjusted them.
  for (const ControlInfo& c : controls_)
    if (changed_.count(c.id)) changed.push_back(c);
  return changed;
}

// Takes three passes because an automatic mode can lock the value it governs. With the mode on and
// a map that turns it off and sets the value to 200, the first pass skips the greyed value, the
// second turns the mode off and the third writes 200. In the opposite case the first pass writes
// the value before the mode locks it.
void SourceDialog::SetInOrder(const std::map<std::uint32_t, std::int64_t>& values) {
  // Manual values once more at the end: those an automatic mode has just let go.
  for (const bool automatic : {false, true, false}) {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      ControlInfo& c = controls_[i];
      auto it = values.find(c.id);
      if (it == values.end() || IsAutomaticMode(c.id) != automatic) continue;
      // Read again each time, because a control set earlier in these passes may have changed this
      // one's value or its greyed state. Values already in place are skipped, so the last pass
      // repeats no successful write.
      source_.Refresh(c);
      if (c.type == V4L2_CTRL_TYPE_BUTTON || c.greyed() ||
          (c.value == it->second && !c.valueUnknown))
        continue;
      if (!source_.Set(c, it->second))
        ShowError(
            tr("Could not set \"%1\": %2")
                .arg(QString::fromStdString(c.name), QString::fromLocal8Bit(std::strerror(errno))));
    }
  }
  Refresh();
}

void SourceDialog::RestoreDefaults() {
  std::map<std::uint32_t, std::int64_t> defaults;
  for (const ControlInfo& c : controls_) defaults[c.id] = c.defaultValue;
  SetInOrder(defaults);
  // From now on reject puts back every starting value, not just those in changed_. That set is
  // emptied so changedControls reports only edits made after the defaults.
  restoredDefaults_ = true;
  changed_.clear();
}

// Escape and the window's close button arrive here too, through QDialog. Only touched controls are
// written: brightness moved from 10 to 40 goes back to 10, while a control that merely drifted by
// itself is left alone unless the defaults were restored.
void SourceDialog::reject() {
  std::map<std::uint32_t, std::int64_t> back;
  for (const auto& [id, value] : initial_)
    if (restoredDefaults_ || changed_.count(id)) back[id] = value;
  if (!back.empty()) SetInOrder(back);
  QDialog::reject();
}

void SourceDialog::Refresh() {
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    source_.Refresh(controls_[i]);
    Show(i);
  }
}

// Copies one entry of controls_ into its widgets. Signals are blocked while values are set, since
// showing a value would otherwise call Change and write it back to the camera.
void SourceDialog::Show(std::size_t i) {
  const ControlInfo& c = controls_[i];
  QWidget* w = controlWidget(c.id);
  if (!w) return;
  const bool enabled = !c.greyed();
  w->setEnabled(enabled);
  if (QWidget* v = valueBox(c.id)) v->setEnabled(enabled);
  if (auto* slider = qobject_cast<QSlider*>(w)) {
    if (slider->isSliderDown()) return;  // don't fight the user's drag
    const QSignalBlocker b1(slider);
    // The range is set before the value, because the slider would clamp a new value to the old
    // range.
    slider->setRange(ToInt(c.minimum), ToInt(c.maximum));
    slider->setValue(ToInt(c.value));
    // A value nobody tells reads "?" (one step below the range, where only
    // that text is shown), so the slider's place is not taken for the camera's.
    const int below = c.valueUnknown ? 1 : 0;
    if (auto* spin = qobject_cast<QSpinBox*>(valueBox(c.id))) {
      const QSignalBlocker b2(spin);
      spin->setSpecialValueText(below ? QStringLiteral("?") : QString());
      // With a range of 0 to 255 and an unknown value the box runs from -1 to 255 and stands at
      // -1, where Qt shows the special text. Once the value is known, the text is cleared and the
      // range is 0 to 255 again, so a real minimum reads as a number.
      spin->setRange(ToInt(c.minimum) - below, ToInt(c.maximum));
      spin->setValue(below ? spin->minimum() : ToInt(c.value));
    } else if (auto* real = qobject_cast<QDoubleSpinBox*>(valueBox(c.id))) {
      const QSignalBlocker b2(real);
      const double scale = Scale(c);
      real->setSpecialValueText(below ? QStringLiteral("?") : QString());
      // One raw step is taken off before scaling: with one decimal and a minimum of 0, the "?"
      // sits at -0.1.
      real->setRange((ToInt(c.minimum) - below) / scale, ToInt(c.maximum) / scale);
      real->setValue(below ? real->minimum() : ToInt(c.value) / scale);
    }
  } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
    const QSignalBlocker b(box);
    box->setTristate(c.valueUnknown);  // a click then sets it, and it is known
    box->setCheckState(c.valueUnknown ? Qt::PartiallyChecked
                       : c.value != 0 ? Qt::Checked
                                      : Qt::Unchecked);
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    const QSignalBlocker b(combo);
    // An index of -1 leaves the box without a selection; findData answers the same for a value
    // that is not in the menu.
    combo->setCurrentIndex(
        c.valueUnknown ? -1 : combo->findData(QVariant::fromValue<qlonglong>(c.value)));
  }
  w->setToolTip(c.valueUnknown ? tr("The camera does not tell this value") : QString());
}

}  // namespace capture
