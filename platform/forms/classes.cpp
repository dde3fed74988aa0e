/*
 * Provides the component ownership tree, a string list with checked indexes and a file stream over
 * a POSIX descriptor. A component joins its owner's list when constructed and leaves it when
 * destroyed, and an owner deletes whatever it still holds. The list and each component's owner
 * pointer must therefore change together, which InsertComponent and RemoveComponent see to. Failed
 * opens, short exact reads and failed writes are raised as exceptions.
 */
#include "classes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "paths.h"

// ---- TComponent ----

TComponent::TComponent(TComponent* AOwner) {
  // The derived part of the object is not built yet, so the owner may store the pointer but not
  // use the component as its final type.
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // The flag is set first, so children being deleted can see that their owner is going. Leaving
  // the owner's list comes last and keeps the owner from deleting this component again.
  FState |= static_cast<unsigned>(TComponentState::Destroying);
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::BeforeDestruction() {
  FState |= static_cast<unsigned>(TComponentState::Destroying);
}

void TComponent::SetLoading(bool on) {
  if (on)
    FState |= static_cast<unsigned>(TComponentState::Loading);
  else
    FState &= ~static_cast<unsigned>(TComponentState::Loading);
}

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty() && FOwner) {
    TComponent* other = FOwner->FindComponent(name);
    // Finding itself is allowed, so a name can change in letter case alone, as from "Button1" to
    // "BUTTON1".
    if (other && other != this)
      throw EComponentError(Format("A component named %s already exists", name.c_str()));
  }
  FName = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents) {
    // The sizes are compared first because std::equal reads as many characters from FName as the
    // searched name has.
    if (c->FName.size() == name.size() &&
        std::equal(name.begin(), name.end(), c->FName.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return c;
  }
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  // A component has one owner at a time. Inserting it again under the same owner moves it to the
  // end, which makes it the first to be destroyed.
  if (component->FOwner) component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  component->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* component) {
  // Only unlinks the component; deleting it is left to the caller.
  auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it != FComponents.end()) FComponents.erase(it);
  component->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
  // The list is read afresh on each turn, since a destructor may remove or delete other
  // components. With A, B and C added in that order, C goes first.
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    // Unlinking first clears FOwner, so the component's destructor does not touch this list again.
    RemoveComponent(last);
    delete last;
  }
}

// ---- TStringList ----

void TStringList::check(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError(Format(msg::ListIndexError, index));
}

int TStringList::Add(const std::string& s) {
  FItems.push_back(s);
  return Count() - 1;
}

void TStringList::Insert(int index, const std::string& s) {
  // An index equal to Count() is valid here and appends, unlike in check().
  if (index < 0 || index > Count()) throw EStringListError(Format(msg::ListIndexError, index));
  FItems.insert(FItems.begin() + index, s);
}

void TStringList::Delete(int index) {
  check(index);
  FItems.erase(FItems.begin() + index);
}

int TStringList::IndexOf(const std::string& s) const {
  // Matches exactly, including letter case, and answers the first of several equal strings.
  auto it = std::find(FItems.begin(), FItems.end(), s);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

const std::string& TStringList::Strings(int index) const {
  check(index);
  // The reference is valid only until the list changes.
  return FItems[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int index, const std::string& s) {
  check(index);
  FItems[static_cast<size_t>(index)] = s;
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& s : FItems) out += s + "\n";
  return out;
}

void TStringList::SetText(const std::string& text) {
  FItems.clear();
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      FItems.push_back(line);
      line.clear();
      // A CR LF pair ends one line, not two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // A last line without a line break still counts, but a final break adds no empty item:
  // "a\n\nb\n" gives "a", "" and "b".
  if (!line.empty()) FItems.push_back(line);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : FFileName(fileName) {
  const std::string path = sys::MapPath(fileName);
  // All bits of fmCreate must be set, so a mode that shares only some of them does not truncate
  // the file.
  if ((mode & fmCreate) == fmCreate) {
    FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FFd < 0) throw EFCreateError(Format(msg::FCreateError, fileName.c_str()));
    return;
  }
  int flags = O_CLOEXEC;
  switch (mode & 3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  FFd = ::open(path.c_str(), flags);
  struct stat st{};
  // open() succeeds on a directory when reading, so directories are turned away here.
  if (FFd >= 0 && (::fstat(FFd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(FFd);
    // The destructor does not run when the constructor throws, so the descriptor is closed here.
    FFd = -1;
  }
  if (FFd < 0) throw EFOpenError(Format(msg::FOpenError, fileName.c_str()));
}

TFileStream::~TFileStream() {
  if (FFd >= 0) ::close(FFd);
}

std::int64_t TFileStream::Size() const {
  struct stat st{};
  return ::fstat(FFd, &st) == 0 ? st.st_size : 0;
}

std::int64_t TFileStream::Position() const { return ::lseek(FFd, 0, SEEK_CUR); }

void TFileStream::Seek(std::int64_t position) { ::lseek(FFd, position, SEEK_SET); }

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  // A single read may return fewer bytes than asked. End of file and errors both end the loop, so
  // the caller sees only a short count.
  while (done < count) {
    const ssize_t n = ::read(FFd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void TFileStream::ReadBuffer(void* buffer, std::size_t count) {
  if (Read(buffer, count) != count) throw EReadError(msg::ReadError);
}

void TFileStream::WriteBuffer(const void* buffer, std::size_t count) {
  const auto* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(FFd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // Bytes written by earlier turns stay in the file when this is raised.
    if (n <= 0) throw EWriteError(msg::WriteError);
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  std::vector<std::uint8_t> data(static_cast<size_t>(stream.Size()));
  // Cuts the buffer to what was really read, in case the file is shorter than its size said.
  data.resize(stream.Read(data.data(), data.size()));
  return data;
}
