/*
 * Keeps a tree of menu items and fills Qt menus from it. A change to an item climbs to the root
 * item, whose FMenu link leads to the main menu and on to the form that shows it. Insert and
 * Remove keep the parent and child links in step, and an item deletes its sub-items with itself.
 * The Qt actions call back into the items they were made from.
 */
#include "menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QString>

#include <algorithm>

#include "application.h"
#include "forms.h"

namespace {

QString menuText(const std::string& caption) {
  // Qt takes a single '&' as an access key mark and shows a doubled one as '&': "Cut & Paste" is
  // passed as "Cut && Paste".
  return QString::fromStdString(caption).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

// The destructor of a sub-item removes it from FItems through its parent link, which is what ends
// the loop.
TMenuItem::~TMenuItem() {
  while (!FItems.empty()) delete FItems.back();
  if (FParent) FParent->Remove(this);
}

void TMenuItem::changed() {
  const TMenuItem* root = this;
  while (root->FParent) root = root->FParent;
  if (root->FMenu) root->FMenu->Changed();
}

void TMenuItem::SetCaption(const std::string& caption) {
  if (caption == FCaption) return;
  FCaption = caption;
  changed();
}

void TMenuItem::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  changed();
}

void TMenuItem::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  changed();
}

void TMenuItem::Add(TMenuItem* item) {
  Insert(Count(), item);
}

void TMenuItem::Insert(int index, TMenuItem* item) {
  if (!item) return;
  if (item->FParent) throw EInvalidOperation("Menu inserted twice");
  // The walk up from this item catches the item itself and its ancestors. A cycle would make the
  // climb in changed() endless.
  for (const TMenuItem* p = this; p; p = p->FParent)
    if (p == item) throw EInvalidOperation("Menu inserted into itself");
  // Out-of-range positions move to the nearest end: with three items, -1 becomes 0 and 9 becomes
  // 3.
  index = std::clamp(index, 0, Count());
  FItems.insert(FItems.begin() + index, item);
  item->FParent = this;
  changed();
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  item->FParent = nullptr;
  changed();
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TMenuItem::Click() {
  CallNotify(OnClick, this);
}

void TMenuItem::fill(QMenu* menu) const {
  for (TMenuItem* item : FItems) {
    if (!item->FVisible) continue;
    if (item->FCaption == "-") {
      menu->addSeparator();
    } else if (!item->FItems.empty()) {
      QMenu* sub = menu->addMenu(menuText(item->FCaption));
      sub->setEnabled(item->FEnabled);
      item->fill(sub);
    } else {
      QAction* a = menu->addAction(menuText(item->FCaption));
      a->setEnabled(item->FEnabled);
      // The action is also the context object, so the connection ends with it. The item is held by
      // plain pointer and must outlive the action.
      QObject::connect(a, &QAction::triggered, a, [item] { item->Click(); });
    }
  }
}

TMainMenu::TMainMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(nullptr)) {
  FItems->FMenu = this;
}

TMainMenu::~TMainMenu() {
  // Cut first, because deleting the sub-items calls changed(), which would otherwise notify the
  // form while this menu is being destroyed.
  FItems->FMenu = nullptr;
  delete FItems;
  if (FForm) FForm->MenuDestroyed(this);
}

bool TMainMenu::HasVisibleItems() const {
  return std::any_of(FItems->FItems.begin(), FItems->FItems.end(),
                     [](const TMenuItem* i) { return i->Visible(); });
}

void TMainMenu::FillMenuBar(QMenuBar* bar) const {
  for (TMenuItem* item : FItems->FItems) {
    if (!item->Visible()) continue;
    if (!item->FItems.empty()) {
      QMenu* menu = bar->addMenu(menuText(item->Caption()));
      menu->setEnabled(item->Enabled());
      item->fill(menu);
    } else {
      QAction* a = bar->addAction(menuText(item->Caption()));
      a->setEnabled(item->Enabled());
      QObject::connect(a, &QAction::triggered, a, [item] { item->Click(); });
    }
  }
}

void TMainMenu::Changed() {
  if (FForm) FForm->MenuChanged();
}
