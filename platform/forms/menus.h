// Menus: a main menu (shown as the menu bar of the form it is set on) and its
// items. An item with sub-items opens a menu; the caption "-" is a separator.
// Captions are shown as written ('&' marks no access key).
#pragma once

#include <string>
#include <vector>

#include "classes.h"

class QMenu;
class QMenuBar;
class TForm;
class TMainMenu;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner);
  // Destroys the sub-items and leaves the parent item.
  ~TMenuItem() override;
  const char* ClassName() const override { return "TMenuItem"; }

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);

  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int index) const { return FItems.at(static_cast<size_t>(index)); }
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  void Remove(TMenuItem* item);
  int IndexOf(const TMenuItem* item) const;
  TMenuItem* Parent() const { return FParent; }

  TNotifyEvent OnClick;
  void SetOnClick(const TNotifyEvent& e) { OnClick = e; }
  // Fires OnClick through the application's handler guard.
  virtual void Click();

 private:
  friend class TMainMenu;
  void changed();
  void fill(QMenu* menu) const;
  std::string FCaption;
  bool FEnabled = true;
  bool FVisible = true;
  TMenuItem* FParent = nullptr;
  std::vector<TMenuItem*> FItems;
  TMainMenu* FMenu = nullptr;  // set on a main menu's root item
};

class TMainMenu : public TComponent {
 public:
  explicit TMainMenu(TComponent* AOwner);
  ~TMainMenu() override;
  const char* ClassName() const override { return "TMainMenu"; }

  // The root item; its sub-items are the menu bar's entries.
  TMenuItem* Items() const { return FItems; }

  // Whether any entry would show on a menu bar.
  bool HasVisibleItems() const;
  // Puts the entries on |bar|.
  void FillMenuBar(QMenuBar* bar) const;

  // The form that shows this menu (set by TForm::SetMenu).
  TForm* Form() const { return FForm; }
  void SetForm(TForm* form) { FForm = form; }
  // Tells the form that the entries changed.
  void Changed();

 private:
  TMenuItem* FItems;
  TForm* FForm = nullptr;
};
