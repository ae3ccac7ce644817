// TextRepresentation: the external representation of a plain text file
// (project library). It knows the file's name and delivers its text, loaded
// on demand the first time the text, its length or its encoding is asked for.
//
// Reading a file: UTF-8 (with or without the byte order mark EF BB BF) and
// UTF-16 with a byte order mark (FF FE little-endian, FE FF big-endian)
// become 16-bit text (GetTextEncoding 2, GetTextW); a file whose bytes are not
// valid UTF-8 is 8-bit text (GetTextEncoding 1, GetTextA), which the text
// filter reads as ISO 8859-1 / Windows-1252. Pure ASCII is valid UTF-8 and so
// 16-bit text. After a UTF-8 byte order mark, malformed bytes become U+FFFD;
// an odd last byte of a UTF-16 file is dropped; unpaired surrogates are kept.
// UTF-16 without a byte order mark is recognised only where no other reading
// makes sense: an even number of bytes, at least 4, where no byte of the one
// parity is 0 and at least half the bytes of the other are (the zero high
// bytes of Latin text; no text file in any 8-bit encoding or UTF-8 holds
// zero bytes like that); the zero bytes mark the high byte of each unit.
// A file of more than 2^32 - 1 bytes raises BaseException id 25 ("not
// supported"), a regular file before anything is read.
// A file that cannot be opened or read raises FileIOException id 2 with the
// file's path, from the call that first needs the text.
//
// A host or test may also hand over the text itself with SetTextA or
// SetTextW, or the bytes of a file with SetTextBytes (read exactly as a
// file's bytes are); such a text stays until SetFileName or another SetText,
// also across ReleaseText (there is no file to load it from again).
//
// Reference counted (Node); Create hands out one reference. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Export.h"
#include "framework/ExternalRepresentation.h"
#include "framework/Strings.h"

namespace Quorl {

class QUORL_EXPORT TextRepresentation : public ExternalRepresentation {
 public:
  enum : uint32_t { kEightBit = 1, kSixteenBit = 2 };

  // "Txt" followed by a zero byte.
  static const RepTag& GetDefaultTag();
  // A new representation without a file name holding one reference, or null
  // when memory runs out. The file node is not used.
  static TextRepresentation* Create(Node* fileNode);

  // Sets the file to read and drops any loaded or handed-over text.
  virtual void SetFileName(const WString& fileName);
  const WString& GetFileName() const override { return m_fileName; }

  // Number of characters (bytes of 8-bit text, 16-bit units of 16-bit text).
  virtual uint32_t GetCharCount();
  // 1: 8-bit text (GetTextA); 2: 16-bit text (GetTextW).
  virtual uint32_t GetTextEncoding();
  // The whole text, GetCharCount() characters; null when the text has the
  // other encoding. Valid until ReleaseText, SetFileName or SetText.
  virtual const char* GetTextA();
  virtual const char16_t* GetTextW();
  // Drops the loaded text; the next call that needs it reads the file again.
  virtual void ReleaseText();

  // Hands over the text itself (see above).
  void SetTextA(const std::string& text);
  void SetTextW(const WString& text);
  // The bytes a file would hold, decoded as LoadFile decodes them. Raises
  // BaseException id 5 when memory runs out, id 25 beyond 4 GiB - 1 bytes.
  void SetTextBytes(const std::string& bytes);

  using ExternalRepresentation::Load;
  using ExternalRepresentation::Save;

 protected:
  TextRepresentation();
  TextRepresentation(const TextRepresentation&) = default;
  ~TextRepresentation() override;

 private:
  void EnsureLoaded();
  void LoadFile();
  // Decodes a file's or a host's bytes; `owned`, when given, is `bytes`
  // itself and may be taken over (8-bit text is kept as it is).
  void DecodeBytes(const std::string& bytes, std::string* owned, bool fromMemory);
  void HoldText(uint32_t encoding, size_t count, bool fromMemory);

  uint32_t m_encoding;  // 1 or 2 once loaded
  uint32_t m_charCount;
  WString m_fileName;
  uint32_t m_loaded;      // 1 while a text is held
  uint32_t m_fromMemory;  // 1 when the text was handed over
  std::string m_textA;
  WString m_textW;
};

}  // namespace Quorl
