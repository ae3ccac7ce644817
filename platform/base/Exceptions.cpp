/*
 * Turns error ids and stored details into readable text. Several derived types build their
 * description only when GetErrorDescription is called, from what their constructors kept.
 * BaseException::what calls that method, puts the error number in front and converts the result to
 * UTF-8, so the derived types here need no what of their own.
 */
#include "framework/Exceptions.h"

#include <string>

namespace Quorl {

namespace {
// Digits and the minus sign are ASCII, so widening char by char gives the right UTF-16 text.
WString Number(int64_t v) {
  const std::string s = std::to_string(v);
  return WString(s.begin(), s.end());
}
}  // namespace

BaseException::BaseException(int32_t errorId) : m_errorId(errorId) {}
BaseException::BaseException(int32_t errorId, const WString& description)
    : m_errorId(errorId), m_description(description) {}
BaseException::~BaseException() = default;

WString BaseException::GetErrorDescription() const { return m_description; }

const char* BaseException::what() const noexcept {
  try {
    // The text lives in a member because the returned pointer must outlast the call; the next
    // what() on this object rebuilds it. With id 7 and the description "canceled by the user" it
    // reads "error 7: canceled by the user".
    m_what = "error " + std::to_string(m_errorId);
    const std::string text = WideToUtf8(GetErrorDescription());
    if (!text.empty()) m_what += ": " + text;
    return m_what.c_str();
  } catch (...) {
    // what() is noexcept, so an exception leaving it, such as a failed allocation, would end the
    // process; the literal needs no memory.
    return "error";
  }
}

OutOfBoundsException::OutOfBoundsException(int32_t errorId, int32_t currentIndex, int32_t maxIndex)
    : BaseException(errorId), m_currentIndex(currentIndex), m_maxIndex(maxIndex) {}

WString OutOfBoundsException::GetErrorDescription() const {
  // Index 12 with a highest index of 9 reads "index 12 out of bounds (highest valid index 9)".
  return u"index " + Number(m_currentIndex) + u" out of bounds (highest valid index " + Number(m_maxIndex) + u")";
}

XMLFormatException::XMLFormatException(int32_t errorId, const WString& name) : BaseException(errorId), m_name(name) {}

WString XMLFormatException::GetErrorDescription() const {
  // For this id m_name holds the unsupported version; for other ids it says where the format error
  // is.
  if (GetErrorId() == ErrorId::kXmlVersion) return u"XML version " + m_name + u" not supported";
  return u"XML format error at " + m_name;
}

FileIOException::FileIOException(int32_t errorId) : BaseException(errorId) {}
FileIOException::FileIOException(int32_t errorId, const WString& pathname)
    : BaseException(errorId), m_pathname(pathname) {}

WString FileIOException::GetErrorDescription() const {
  WString text = u"cannot read " + m_pathname;
  if (!Description().empty()) text += u": " + Description();
  return text;
}

UserCanceledException::UserCanceledException(int32_t errorId) : BaseException(errorId) {}
WString UserCanceledException::GetErrorDescription() const { return u"canceled by the user"; }

StructuredException::StructuredException(int32_t errorId, uint32_t code) : BaseException(errorId), m_code(code) {}
WinOperationException::WinOperationException(int32_t errorId, uint32_t code) : BaseException(errorId), m_code(code) {}

}  // namespace Quorl
