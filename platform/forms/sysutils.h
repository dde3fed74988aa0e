// Exceptions of the component library. Every failure the library reports is an
// Exception (or derived); the application object shows its Message.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message = {}) : FMessage(std::move(message)) {}
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }
  virtual const char* ClassName() const { return "Exception"; }

 private:
  std::string FMessage;
};

#define VISTREL_EXCEPTION(Name, Base)                             \
  class Name : public Base {                                      \
   public:                                                        \
    using Base::Base;                                             \
    const char* ClassName() const override { return #Name; }      \
  }

VISTREL_EXCEPTION(EStreamError, Exception);
VISTREL_EXCEPTION(EFileStreamError, EStreamError);
VISTREL_EXCEPTION(EFOpenError, EFileStreamError);
VISTREL_EXCEPTION(EFCreateError, EFileStreamError);
VISTREL_EXCEPTION(EFilerError, EStreamError);
VISTREL_EXCEPTION(EReadError, EFilerError);
VISTREL_EXCEPTION(EWriteError, EFilerError);
VISTREL_EXCEPTION(EClassNotFound, EFilerError);
VISTREL_EXCEPTION(EInvalidGraphic, Exception);
VISTREL_EXCEPTION(EInvalidGraphicOperation, Exception);
VISTREL_EXCEPTION(EJPEG, EInvalidGraphic);
VISTREL_EXCEPTION(EListError, Exception);
VISTREL_EXCEPTION(EStringListError, Exception);
VISTREL_EXCEPTION(EConvertError, Exception);
VISTREL_EXCEPTION(EInvalidOperation, Exception);
VISTREL_EXCEPTION(EComponentError, Exception);
VISTREL_EXCEPTION(EOutOfResources, Exception);

// A failed system call: "System Error.  Code: %d.\n<description>".
class EOSError : public Exception {
 public:
  EOSError(int code, std::string message) : Exception(std::move(message)), ErrorCode(code) {}
  const char* ClassName() const override { return "EOSError"; }
  int ErrorCode;
};

// Raises EOSError for a system error code (errno), with the system's
// description; a code of 0 gives "Bitmap image is not valid"-style callers
// their own fallback, so pass |fallback| for that case.
[[noreturn]] void RaiseLastOSError(int code, const std::string& fallback = {});

// Message texts used by the library.
namespace msg {
inline constexpr const char* FOpenError = "Cannot open file %s";
inline constexpr const char* FCreateError = "Cannot create file %s";
inline constexpr const char* ReadError = "Stream read error";
inline constexpr const char* WriteError = "Stream write error";
inline constexpr const char* InvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* JPEGError = "JPEG error #%d";
inline constexpr const char* OSError = "System Error.  Code: %d.\n%s";
inline constexpr const char* UnknownExtension = "Unknown picture file extension (.%s)";
inline constexpr const char* ListIndexError = "List index out of bounds (%d)";
}  // namespace msg

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
