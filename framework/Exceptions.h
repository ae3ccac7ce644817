// The exception family of the framework.
//
// Every failure inside the libraries is raised by value as a BaseException or
// one of its subclasses, each carrying a numeric error id; the ids have
// names in framework/ErrorIds.h (ErrorId::kNoMemory, ...), which also holds
// the policy for damaged stored forms:
//
//    1  a required argument is null or empty
//    2  a file cannot be read or written (FileIOException)
//    5  memory exhausted
//    8  an index past the end (OutOfBoundsException)
//    9  XML content missing or invalid (XMLFormatException)
//   10  XML version newer than supported (XMLFormatException)
//   17  a compressed stored form is damaged, or compressing one failed
//   18  a stored form whose format tag or version is not supported, or
//       (described) whose content is damaged
//   20  the host asked to stop a classification (UserCanceledException)
//   21  the host asked to stop a training (UserCanceledException)
//   25  a limit or a kind of input that is not supported
//
// Out of memory is id 5 from every classifier operation (Train, Classify,
// Load, Save, the XML import and export): a std::bad_alloc from inside is
// turned into it, the operation leaves nothing allocated behind, and it never
// ends in a smaller result instead (internal/OutOfMemory.h). Host-side
// objects (documents, representations) may throw std::bad_alloc from their
// setters, as any C++ value does.
//
// Nothing inside the libraries catches them; they reach the host. The classes
// also derive from std::exception so that a host that only knows the standard
// library still sees a readable message through what() (UTF-8).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "framework/ErrorIds.h"
#include "framework/Export.h"
#include "framework/Strings.h"

namespace Quorl {

class QUORL_EXPORT BaseException : public std::exception {
 public:
  // An exception made with an id alone has an empty description.
  explicit BaseException(int32_t errorId);
  BaseException(int32_t errorId, const WString& description);
  ~BaseException() override;

  int32_t GetErrorId() const { return m_errorId; }
  // The stored description; subclasses add their own fields to it.
  virtual WString GetErrorDescription() const;
  // "error <id>" followed by GetErrorDescription(), in UTF-8.
  const char* what() const noexcept override;

 protected:
  const WString& Description() const { return m_description; }

 private:
  int32_t m_errorId;
  WString m_description;
  mutable std::string m_what;
};

class QUORL_EXPORT OutOfBoundsException : public BaseException {
 public:
  OutOfBoundsException(int32_t errorId, int32_t currentIndex, int32_t maxIndex);
  int32_t GetCurrentIndex() const { return m_currentIndex; }
  int32_t GetMaxIndex() const { return m_maxIndex; }
  // "index <current> out of bounds (highest valid index <max>)"
  WString GetErrorDescription() const override;

 private:
  int32_t m_currentIndex;
  int32_t m_maxIndex;
};

class QUORL_EXPORT XMLFormatException : public BaseException {
 public:
  // name: the XML element or attribute at fault, or the offending version text.
  XMLFormatException(int32_t errorId, const WString& name);
  const WString& GetName() const { return m_name; }
  // "XML format error at <name>" (id 9) or "XML version <name> not supported".
  WString GetErrorDescription() const override;

 private:
  WString m_name;
};

class QUORL_EXPORT FileIOException : public BaseException {
 public:
  explicit FileIOException(int32_t errorId);
  FileIOException(int32_t errorId, const WString& pathname);
  const WString& GetPathname() const { return m_pathname; }
  // "cannot read <path>", followed by the stored description when there is one.
  WString GetErrorDescription() const override;

 private:
  WString m_pathname;
};

class QUORL_EXPORT UserCanceledException : public BaseException {
 public:
  explicit UserCanceledException(int32_t errorId);
  // "canceled by the user"
  WString GetErrorDescription() const override;
};

// Kept for completeness of the family; this library never raises them.
class QUORL_EXPORT StructuredException : public BaseException {
 public:
  StructuredException(int32_t errorId, uint32_t code);
  uint32_t GetCode() const { return m_code; }

 private:
  uint32_t m_code;
};

class QUORL_EXPORT WinOperationException : public BaseException {
 public:
  WinOperationException(int32_t errorId, uint32_t code);
  uint32_t GetCode() const { return m_code; }

 private:
  uint32_t m_code;
};

}  // namespace Quorl
