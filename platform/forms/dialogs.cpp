/*
 * Turns message-box and file-dialog calls into Qt widgets, or into plain request structs handed to
 * an installed responder. Boxes all go through ShowBox; ShowMessage and ShowMessageBox only choose
 * its kind, caption, icon and button ids. Both file dialogs go through TOpenDialog::execute, which
 * fills a FileRequest first, so a responder and the Qt dialog work from the same values. The two
 * responders are process-wide statics, and while one is set no widget is made for its kind of
 * request.
 */
#include "dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

#include "accessible.h"
#include "application.h"
#include "paths.h"

namespace {

// The static is built on first use and returned by reference, so SetBoxResponder can assign
// through it.
dialogs_testing::BoxResponder& boxResponder() {
  static dialogs_testing::BoxResponder r;
  return r;
}

dialogs_testing::FileResponder& fileResponder() {
  static dialogs_testing::FileResponder r;
  return r;
}

// The window a box or dialog belongs to, for placement.
QWidget* dialogParent() {
  // A modal window comes first because it blocks the others, and a box placed under it could not
  // be reached. The main form counts only while visible; a null result gives a box without a
  // parent.
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  if (Application && Application->MainForm()) {
    QWidget* w = Application->MainForm()->Widget();
    if (w && w->isVisible()) return w;
  }
  return nullptr;
}

// Keeps empty pieces, so "a||b" gives "a", "", "b" and an empty string gives one empty piece.
// QtNameFilters relies on this to keep descriptions and patterns in step.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return parts;
}

QMessageBox::StandardButton standardButton(int id) {
  switch (id) {
    case IDCANCEL:
      return QMessageBox::Cancel;
    case IDABORT:
      return QMessageBox::Abort;
    case IDRETRY:
      return QMessageBox::Retry;
    case IDIGNORE:
      return QMessageBox::Ignore;
    case IDYES:
      return QMessageBox::Yes;
    case IDNO:
      return QMessageBox::No;
    // IDOK lands here, as does an id with no case of its own.
    default:
      return QMessageBox::Ok;
  }
}

QMessageBox::Icon qtIcon(dialogs_testing::BoxIcon icon) {
  using dialogs_testing::BoxIcon;
  switch (icon) {
    case BoxIcon::Information:
      return QMessageBox::Information;
    case BoxIcon::Warning:
      return QMessageBox::Warning;
    case BoxIcon::Error:
      return QMessageBox::Critical;
    case BoxIcon::Question:
      return QMessageBox::Question;
    case BoxIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

// What a box's icon means, for screen readers.
QString iconMeaning(dialogs_testing::BoxIcon icon) {
  using dialogs_testing::BoxIcon;
  switch (icon) {
    case BoxIcon::Information:
      return QStringLiteral("Information");
    case BoxIcon::Warning:
      return QStringLiteral("Warning");
    case BoxIcon::Error:
      return QStringLiteral("Error");
    case BoxIcon::Question:
      return QStringLiteral("Question");
    case BoxIcon::None:
      break;
  }
  return {};
}

}  // namespace

namespace dialogs_internal {

int ShowBox(dialogs_testing::BoxKind kind, const std::string& caption, const std::string& text,
            dialogs_testing::BoxIcon icon, const std::vector<int>& buttons) {
  if (boxResponder()) return boxResponder()({kind, caption, text, icon, buttons});
  QMessageBox box(qtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::NoButton, dialogParent());
  // Qt's default would render text that looks like HTML as rich text; messages must appear
  // literally.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  // Screen readers announce the box as an alert and read its text.
  window::SetAccessibleRole(&box, QAccessible::AlertMessage);
  box.setAccessibleName(QString::fromStdString(caption));
  box.setAccessibleDescription(QString::fromStdString(text));
  // The label is found by the object name Qt gives it internally, so a Qt that names it otherwise
  // just leaves the icon without a spoken meaning.
  if (auto* iconLabel = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
    iconLabel->setAccessibleName(iconMeaning(icon));
  for (int id : buttons) box.addButton(standardButton(id));
  // The first id is the button that Enter presses, so the order of the list matters.
  if (!buttons.empty()) box.setDefaultButton(standardButton(buttons.front()));
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // Maps the pressed button back to its id by comparing pointers with the button made for each id.
  for (int id : buttons)
    if (clicked && clicked == box.button(standardButton(id))) return id;
  // Closed without a button: the cancel answer when there is one.
  if (std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end()) return IDCANCEL;
  // Without a cancel id the first id is the answer, and an empty list answers IDOK.
  return buttons.empty() ? IDOK : buttons.front();
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  using dialogs_testing::BoxIcon;
  std::vector<int> buttons;
  // The low four bits choose the buttons and the next four the icon: 0x24 gives 0x04 (MB_YESNO)
  // here and 0x20 (MB_ICONQUESTION) below. Unknown values fall back to a lone OK button and no
  // icon.
  switch (flags & 0x0F) {
    case MB_OKCANCEL:
      buttons = {IDOK, IDCANCEL};
      break;
    case MB_ABORTRETRYIGNORE:
      buttons = {IDABORT, IDRETRY, IDIGNORE};
      break;
    case MB_YESNOCANCEL:
      buttons = {IDYES, IDNO, IDCANCEL};
      break;
    case MB_YESNO:
      buttons = {IDYES, IDNO};
      break;
    case MB_RETRYCANCEL:
      buttons = {IDRETRY, IDCANCEL};
      break;
    default:
      buttons = {IDOK};
      break;
  }
  BoxIcon icon = BoxIcon::None;
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      icon = BoxIcon::Error;
      break;
    case MB_ICONQUESTION:
      icon = BoxIcon::Question;
      break;
    case MB_ICONWARNING:
      icon = BoxIcon::Warning;
      break;
    case MB_ICONINFORMATION:
      icon = BoxIcon::Information;
      break;
    default:
      break;
  }
  return ShowBox(dialogs_testing::BoxKind::Box, caption, text, icon, buttons);
}

}  // namespace dialogs_internal

void ShowMessage(const std::string& text) {
  // Before Application exists the caption is empty.
  const std::string title = Application ? Application->GetTitle() : std::string();
  dialogs_internal::ShowBox(dialogs_testing::BoxKind::Message, title, text,
                            dialogs_testing::BoxIcon::None, {IDOK});
}

std::vector<std::string> QtNameFilters(const std::string& filter) {
  std::vector<std::string> result;
  if (filter.empty()) return result;
  const std::vector<std::string> parts = split(filter, '|');
  // Steps over description and pattern pairs: "Images|*.jpg;*.png|All|*.*" becomes "Images (*.jpg
  // *.png)" and "All (*)". A last description without patterns is dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string patterns;
    for (const std::string& p : split(parts[i + 1], ';')) {
      if (p.empty()) continue;
      if (!patterns.empty()) patterns += ' ';
      // In Qt "*.*" matches only names that contain a dot, while "*" matches every name.
      patterns += (p == "*.*") ? "*" : p;
    }
    result.push_back(parts[i] + " (" + patterns + ")");
  }
  return result;
}

std::string QtDefaultSuffix(const std::string& defaultExt) {
  std::string s = defaultExt;
  // Removes one dot only, so ".tar.gz" becomes "tar.gz"; ".*" becomes "*" and then counts as none.
  if (!s.empty() && s.front() == '.') s.erase(0, 1);
  if (s == "*" || s == "*.*") return {};
  return s;
}

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

bool TOpenDialog::Execute() {
  return execute(false);
}

TSaveDialog::TSaveDialog(TComponent* AOwner) : TOpenDialog(AOwner) {}

bool TSaveDialog::Execute() {
  return execute(true);
}

// Shared by both Execute methods. The dialog's own fields change only after a confirmed answer, so
// a cancel leaves the file name and filter index as they were.
bool TOpenDialog::execute(bool save) {
  dialogs_testing::FileRequest req;
  req.Save = save;
  req.Title = FTitle;
  req.NameFilters = QtNameFilters(FFilter);
  // FFilterIndex is 1-based, so 2 picks NameFilters[1]. An index out of range selects no filter.
  if (FFilterIndex >= 1 && FFilterIndex <= static_cast<int>(req.NameFilters.size()))
    req.SelectedFilter = req.NameFilters[static_cast<size_t>(FFilterIndex - 1)];
  req.DefaultSuffix = QtDefaultSuffix(FDefaultExt);
  req.Directory = FInitialDir.empty() ? std::string() : sys::MapPath(FInitialDir);
  req.InitialSelection = FFileName;
  // Each option counts in one mode only: the overwrite prompt when saving, the existing-file rule
  // when opening.
  req.ConfirmOverwrite = save && FOptions.Contains(TOpenOption::ofOverwritePrompt);
  req.MustExist = !save && FOptions.Contains(TOpenOption::ofFileMustExist);

  std::optional<std::string> answer;
  int filterIndex = FFilterIndex;
  if (fileResponder()) {
    answer = fileResponder()(req);
  } else {
    QFileDialog dlg(dialogParent());
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setWindowModality(Qt::ApplicationModal);
    if (!req.Title.empty()) dlg.setWindowTitle(QString::fromStdString(req.Title));
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(req.MustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt's option is the negative one, hence the inversion.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !req.ConfirmOverwrite);
    QStringList filters;
    for (const std::string& f : req.NameFilters) filters << QString::fromStdString(f);
    if (!filters.isEmpty()) dlg.setNameFilters(filters);
    if (!req.SelectedFilter.empty())
      dlg.selectNameFilter(QString::fromStdString(req.SelectedFilter));
    if (!req.DefaultSuffix.empty()) dlg.setDefaultSuffix(QString::fromStdString(req.DefaultSuffix));
    if (!req.Directory.empty()) dlg.setDirectory(QString::fromStdString(req.Directory));
    // Comes after setDirectory because an absolute path, such as one kept from an earlier
    // confirmation, moves the dialog to its own directory.
    if (!req.InitialSelection.empty()) dlg.selectFile(QString::fromStdString(req.InitialSelection));
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) {
      answer = dlg.selectedFiles().first().toStdString();
      // Turns the 0-based position back into a 1-based index. Identical filter strings resolve to
      // the first, and a filter not in the list keeps the old index.
      const int idx = filters.indexOf(dlg.selectedNameFilter());
      if (idx >= 0) filterIndex = idx + 1;
    }
  }
  if (!answer) return false;
  FFileName = *answer;
  FFilterIndex = filterIndex;
  return true;
}

namespace dialogs_testing {

void SetBoxResponder(BoxResponder responder) {
  boxResponder() = std::move(responder);
}

void SetFileResponder(FileResponder responder) {
  fileResponder() = std::move(responder);
}

// Both lambdas capture this, so the recorder must stay at one address and outlive their
// installation.
Recorder::Recorder() {
  SetBoxResponder([this](const BoxRequest& r) {
    Boxes.push_back(r);
    // Runs after the push, so the handler already finds the request in Boxes.
    if (OnBox) OnBox(r);
    return r.Buttons.empty() ? IDOK : r.Buttons.front();
  });
  SetFileResponder([this](const FileRequest& r) -> std::optional<std::string> {
    Files.push_back(r);
    // Answers are used up in queue order; a queued empty optional also means cancel.
    if (FileAnswers.empty()) return std::nullopt;
    std::optional<std::string> a = FileAnswers.front();
    FileAnswers.erase(FileAnswers.begin());
    return a;
  });
}

// Leaves no responder installed, even if another was set before this recorder was made.
Recorder::~Recorder() {
  SetBoxResponder({});
  SetFileResponder({});
}

}  // namespace dialogs_testing
