// The object model of the component library: objects, components with owners
// and names, string lists, event closures and file streams.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sysutils.h"

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  // The class name as the layouts and error texts know it.
  virtual const char* ClassName() const { return "TObject"; }
};

// An event handler taking A...: a callable bound to its object, plus the
// handler's method name so that a stored layout can write the binding back.
// Empty when unset.
template <class... A>
struct TEvent {
  using Function = std::function<void(A...)>;
  Function Code;
  std::string MethodName;
  explicit operator bool() const { return static_cast<bool>(Code); }
  void operator()(A... args) const {
    if (Code) Code(args...);
  }
};

// The plain event: void Handler(TObject* Sender).
using TNotifyEvent = TEvent<TObject*>;

class TPersistent : public TObject {
 public:
  const char* ClassName() const override { return "TPersistent"; }
};

// State bits of a component.
enum class TComponentState : unsigned { Loading = 1, Destroying = 2, Designing = 4 };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  // Destroys the owned components, newest first, then leaves the owner.
  ~TComponent() override;
  const char* ClassName() const override { return "TComponent"; }

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Names are unique among the owner's components; an empty name is allowed.
  virtual void SetName(const std::string& name);
  int Tag = 0;

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }
  TComponent* FindComponent(const std::string& name) const;

  bool Loading() const { return FState & static_cast<unsigned>(TComponentState::Loading); }
  bool Destroying() const { return FState & static_cast<unsigned>(TComponentState::Destroying); }
  void SetLoading(bool on);

  // Called once all stored properties of a component read from a layout are set.
  virtual void Loaded() {}
  // The step before destruction: marks the component as being destroyed.
  virtual void BeforeDestruction();

  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Destroys all owned components, newest first. Safe to call more than once;
  // derived classes call it before tearing down what their components use.
  void DestroyComponents();

 private:
  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  unsigned FState = 0;
};

// A list of strings, unsorted, duplicates allowed.
class TStringList : public TPersistent {
 public:
  const char* ClassName() const override { return "TStringList"; }
  int Count() const { return static_cast<int>(FItems.size()); }
  int Add(const std::string& s);
  void Insert(int index, const std::string& s);
  void Delete(int index);
  void Clear() { FItems.clear(); }
  int IndexOf(const std::string& s) const;
  const std::string& Strings(int index) const;
  void SetStrings(int index, const std::string& s);
  const std::string& operator[](int index) const { return Strings(index); }
  // The lines joined, each followed by a line break.
  std::string Text() const;
  void SetText(const std::string& text);
  void Assign(const TStringList& other) { FItems = other.FItems; }
  const std::vector<std::string>& Items() const { return FItems; }

 private:
  void check(int index) const;
  std::vector<std::string> FItems;
};

// File access modes, combined with |.
enum : unsigned {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyWrite = 0x0020,
  fmShareExclusive = 0x0010,
  fmCreate = 0xFF00,
};

// A file opened through the drive-letter mapping. Errors name the path as the
// caller gave it: "Cannot open file %s" / "Cannot create file %s".
class TFileStream : public TObject {
 public:
  TFileStream(const std::string& fileName, unsigned mode);
  ~TFileStream() override;
  const char* ClassName() const override { return "TFileStream"; }

  std::int64_t Size() const;
  std::int64_t Position() const;
  void Seek(std::int64_t position);
  // Reads up to |count| bytes; answers the number read.
  std::size_t Read(void* buffer, std::size_t count);
  // Reads exactly |count| bytes or raises EReadError "Stream read error".
  void ReadBuffer(void* buffer, std::size_t count);
  // Writes all bytes or raises EWriteError "Stream write error".
  void WriteBuffer(const void* buffer, std::size_t count);
  const std::string& FileName() const { return FFileName; }
  int Handle() const { return FFd; }

 private:
  std::string FFileName;
  int FFd = -1;
};

// The whole content of a file, read through the mapping; raises EFOpenError
// when it cannot be opened.
std::vector<std::uint8_t> ReadWholeFile(const std::string& fileName);
