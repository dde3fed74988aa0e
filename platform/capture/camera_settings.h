// What is kept of each camera's settings between runs: the controls the user
// changed in the source dialog and the format chosen there, per camera, in a
// small text file that a person can read and edit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace capture {

struct KeptControl {
  std::uint32_t id = 0;
  std::int64_t value = 0;
  std::string name;  // for the reader of the file
};

struct KeptSettings {
  std::string label;                  // the camera's name, for the reader of the file
  std::vector<KeptControl> controls;  // in the order they were first changed
  std::uint32_t fourcc = 0;           // the format chosen (0: none)
  int width = 0;
  int height = 0;
  double fps = 0;  // the frame rate chosen with it (0: the usual one)

  bool empty() const { return controls.empty() && fourcc == 0; }
  // Keeps |control|, replacing an earlier value of the same control.
  void Keep(const KeptControl& control);
  void Drop(std::uint32_t id);
};

// Every camera's kept settings, by the camera's identity (camera_identity.h).
using SettingsTable = std::map<std::string, KeptSettings>;

// The file's text for |table|, and back. ParseSettings answers false with
// |error| naming the first line it cannot read.
std::string FormatSettings(const SettingsTable& table);
bool ParseSettings(const std::string& text, SettingsTable* table, std::string* error);

// Controls that switch an automatic mode, which makes the manual controls it
// governs active or inactive (auto exposure, automatic white balance,
// automatic focus, ...).
bool IsAutomaticMode(std::uint32_t id);

// The order in which |kept| is applied, as indexes: the automatic modes
// first, then the values they allow, each group in kept order.
std::vector<std::size_t> ApplyOrder(const std::vector<KeptControl>& kept);

// $XDG_CONFIG_HOME/vistrel/cameras.conf (~/.config when the variable is unset
// or not absolute); empty when neither gives a folder.
std::string SettingsPath();

// The kept settings of this process, read from SettingsPath() when first
// asked (and again when the path changes). A damaged file is set aside as
// "<file>.damaged" with one line on standard error; a file that cannot be
// stored is said once, and what is kept stays in memory for this run.
class SettingsStore {
 public:
  static SettingsStore& Get();

  // What is kept for |identity| (empty when nothing is).
  KeptSettings Find(const std::string& identity);
  // Replaces what is kept for |identity| (nothing kept when |settings| is
  // empty) and stores the file. False when it could not be stored.
  bool Put(const std::string& identity, const KeptSettings& settings);

 private:
  void Load();
  bool Store();

  std::string path_;
  bool loaded_ = false;
  bool toldStore_ = false;
  SettingsTable table_;
};

}  // namespace capture
