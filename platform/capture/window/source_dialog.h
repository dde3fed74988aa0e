// The driver's dialogs: the video source dialog (the device's controls and a
// page to choose frame size, pixel format and frame rate) and the video
// format dialog (only that page).
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "control_source.h"
#include "format_option.h"
#include "v4l2_controls.h"

class QComboBox;
class QLabel;
class QTimer;

namespace capture {

// Called with every driver dialog before it runs, so that tests can operate it.
// When the hook closes the dialog (accept(), reject(), done()) that is its
// outcome and it does not run; otherwise it runs modally as usual.
using DialogHook = std::function<void(QDialog*)>;
void SetDialogHook(DialogHook hook);

// Runs |dialog| modally (after the hook) and answers its result.
int RunDialog(QDialog& dialog);

class SourceDialog : public QDialog {
  Q_OBJECT
 public:
  enum Page { kControlsPage = 1, kFormatPage = 2 };

  // |pages|: which pages to show. |current| is preselected on the format page.
  // |controls| fills the controls page; the pixel formats of |offered| beyond
  // |options| are listed on the format page too, greyed.
  SourceDialog(ControlSource& controls, std::vector<FormatOption> options,
               const std::vector<OfferedFormat>& offered, const FormatOption& current, int pages,
               QWidget* parent = nullptr);
  ~SourceDialog() override;

  // The size, pixel format and frame rate selected on the format page.
  FormatOption chosenFormat() const;
  // The controls the user changed (since the defaults were restored, when
  // they were), with the values they ended with; and whether they were.
  std::vector<ControlInfo> changedControls() const;
  bool restoredDefaults() const { return restoredDefaults_; }

  // Returns every control to the driver's default (the defaults button).
  void RestoreDefaults();
  // Cancel: the controls changed while the dialog was open go back to the
  // values they had when it opened.
  void reject() override;

  // Re-reads every control's flags and value from the device (also done after
  // every change, and on a timer while the dialog is open when the device
  // sends no control events).
  void Refresh();
  // True when the dialog follows the device's control events rather than
  // polling it.
  bool followsEvents() const { return follows_; }

  // ---- for tests ----
  const std::vector<ControlInfo>& controls() const { return controls_; }
  // The widget of a control: QSlider (with a QSpinBox named "<name> value",
  // or a QDoubleSpinBox for fractional values), QCheckBox, QComboBox or
  // QPushButton; null when not shown.
  QWidget* controlWidget(std::uint32_t id) const;
  QWidget* valueBox(std::uint32_t id) const;  // the number beside a slider
  QString errorText() const;
  QComboBox* sizeBox() const { return sizeBox_; }
  QComboBox* formatBox() const { return formatBox_; }
  QComboBox* rateBox() const { return rateBox_; }

 private:
  QWidget* BuildControlsPage();
  QWidget* BuildFormatPage();
  void FillFormats();
  // The rates of the selected size and format; |preferred| (0: the one
  // selected before) is selected when offered, else the format's default.
  void FillRates(double preferred = 0);
  const FormatOption* selectedOption() const;
  void Change(std::size_t i, std::int64_t value);
  void Show(std::size_t i);
  void ShowError(const QString& text);
  // Sets each control in |values| to its value there: the manual values
  // first, while their automatic modes still allow them, then the modes.
  void SetInOrder(const std::map<std::uint32_t, std::int64_t>& values);

  ControlSource& source_;
  std::vector<FormatOption> options_;
  FormatOption current_;  // the format in use when the dialog opened
  std::vector<ControlInfo> controls_;
  std::map<std::uint32_t, QWidget*> widgets_;
  std::map<std::uint32_t, QWidget*> values_;
  QLabel* error_ = nullptr;
  QComboBox* sizeBox_ = nullptr;
  QComboBox* formatBox_ = nullptr;
  QComboBox* rateBox_ = nullptr;
  QLabel* rateRange_ = nullptr;  // a range's ends, beside the rates offered in it
  QTimer* refresh_ = nullptr;
  bool follows_ = false;
  std::vector<OfferedFormat> unusable_;            // offered, but not shown by us
  std::map<std::uint32_t, std::int64_t> initial_;  // the values when the dialog opened
  std::set<std::uint32_t> changed_;                // the controls the user changed
  bool restoredDefaults_ = false;
};

}  // namespace capture
