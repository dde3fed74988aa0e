// Open and save dialogs, the plain message box and a general message box.
// All are Qt's own widgets (file dialogs never the desktop's native one).
//
// Tests install a responder (dialogs_testing) that is asked in place of every
// box and dialog and sees what would have been shown.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "classes.h"
#include "sets.h"

// Message box flags and answers.
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_OKCANCEL = 0x01;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x02;
inline constexpr unsigned MB_YESNOCANCEL = 0x03;
inline constexpr unsigned MB_YESNO = 0x04;
inline constexpr unsigned MB_RETRYCANCEL = 0x05;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The plain message box: modal, no icon, one OK button, captioned with the
// application's title.
void ShowMessage(const std::string& text);

enum class TOpenOption {
  ofReadOnly,
  ofOverwritePrompt,
  ofHideReadOnly,
  ofNoChangeDir,
  ofShowHelp,
  ofNoValidate,
  ofAllowMultiSelect,
  ofExtensionDifferent,
  ofPathMustExist,
  ofFileMustExist,
  ofCreatePrompt,
  ofShareAware,
  ofNoReadOnlyReturn,
  ofNoTestFileCreate,
  ofNoNetworkButton,
  ofNoLongNames,
  ofOldStyleDialog,
  ofNoDereferenceLinks,
  ofEnableIncludeNotify,
  ofEnableSizing,
};
using TOpenOptions = TSet<TOpenOption>;

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* AOwner);
  const char* ClassName() const override { return "TOpenDialog"; }

  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& title) { FTitle = title; }
  // Pairs of description and patterns, all separated by '|':
  // "JPEG|*.jpg|All Files|*.*"; several patterns of one entry are separated by ';'.
  const std::string& Filter() const { return FFilter; }
  void SetFilter(const std::string& filter) { FFilter = filter; }
  // 1-based index of the filter selected at opening; updated on confirmation.
  int FilterIndex() const { return FFilterIndex; }
  void SetFilterIndex(int index) { FFilterIndex = index; }
  // Appended to a name typed without an extension; ".jpg" and "jpg" both mean
  // "jpg"; "" and "*" mean none.
  const std::string& DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const std::string& ext) { FDefaultExt = ext; }
  TOpenOptions Options() const { return FOptions; }
  void SetOptions(TOpenOptions options) { FOptions = options; }
  // The confirmed path; shown in the name field at the next opening.
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& name) { FFileName = name; }
  const std::string& InitialDir() const { return FInitialDir; }
  void SetInitialDir(const std::string& dir) { FInitialDir = dir; }

  // Shows the dialog; true when the user confirmed a name.
  virtual bool Execute();

 protected:
  bool execute(bool save);

 private:
  std::string FTitle;
  std::string FFilter;
  int FFilterIndex = 1;
  std::string FDefaultExt;
  TOpenOptions FOptions{TOpenOption::ofHideReadOnly, TOpenOption::ofEnableSizing};
  std::string FFileName;
  std::string FInitialDir;
};

// Does not ask before replacing a file unless ofOverwritePrompt is set.
class TSaveDialog : public TOpenDialog {
 public:
  explicit TSaveDialog(TComponent* AOwner);
  const char* ClassName() const override { return "TSaveDialog"; }
  bool Execute() override;
};

// Qt's form of a filter string: "JPEG|*.jpg" -> {"JPEG (*.jpg)"}; "*.*" is "*".
std::vector<std::string> QtNameFilters(const std::string& filter);
// Qt's default suffix for a default extension: ".jpg" -> "jpg", "*" -> "".
std::string QtDefaultSuffix(const std::string& defaultExt);

namespace dialogs_testing {

enum class BoxKind { Message, Error, Box };
enum class BoxIcon { None, Information, Warning, Error, Question };

struct BoxRequest {
  BoxKind Kind = BoxKind::Box;
  std::string Caption;
  std::string Text;
  BoxIcon Icon = BoxIcon::None;
  std::vector<int> Buttons;  // ID* values, in order
};

struct FileRequest {
  bool Save = false;
  std::string Title;
  std::vector<std::string> NameFilters;
  std::string SelectedFilter;
  std::string DefaultSuffix;
  std::string Directory;
  std::string InitialSelection;
  bool ConfirmOverwrite = false;
  bool MustExist = false;
};

// Answers the button pressed.
using BoxResponder = std::function<int(const BoxRequest&)>;
// Answers the confirmed path, or nothing for "cancel".
using FileResponder = std::function<std::optional<std::string>(const FileRequest&)>;

// Installs (or, with an empty function, removes) a responder.
void SetBoxResponder(BoxResponder responder);
void SetFileResponder(FileResponder responder);

// Records every box and file dialog while it lives. Boxes are answered with
// their first button; file dialogs with the queued answers (cancel when none).
class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  std::vector<BoxRequest> Boxes;
  std::vector<FileRequest> Files;
  std::vector<std::optional<std::string>> FileAnswers;
  // Called after each box is recorded (e.g. to check state while it "shows").
  std::function<void(const BoxRequest&)> OnBox;
};

}  // namespace dialogs_testing

namespace dialogs_internal {
// Shows a box (or asks the responder); answers the button pressed.
int ShowBox(dialogs_testing::BoxKind kind, const std::string& caption, const std::string& text,
            dialogs_testing::BoxIcon icon, const std::vector<int>& buttons);
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags);
}  // namespace dialogs_internal
