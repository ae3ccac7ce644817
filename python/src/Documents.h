// Documents handed over from Python: converted to C++ values while the
// interpreter lock is held, so that the library's documents can then be made
// on any thread without touching Python.
//
//   str              the text as it stands (a leading U+FEFF is dropped, as
//                    the byte order mark of a UTF-8 file is)
//   bytes, bytearray the bytes of a file, read exactly as the tool reads a
//   memoryview       file (byte order marks, UTF-8, else 8-bit text)
//   os.PathLike      a file, read by the library as the tool reads it
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Classifier.h"
#include "framework/DocumentNode.h"
#include "framework/Strings.h"

namespace Quorl::Python {

struct DocumentInput {
  enum class Kind { Text, Bytes, Path };
  Kind kind = Kind::Text;
  // Text: the characters of the str `owner`, read where Python keeps them
  // (a str never changes): `width` bytes each (1, 2 or 4), `length` of them.
  // They are turned into the library's 16-bit text on the thread that makes
  // the document, without the interpreter lock.
  const void* chars = nullptr;
  unsigned width = 0;
  size_t length = 0;
  std::string data;  // Bytes: the file's bytes; Path: the path
  // Holds the str; a DocumentInput must be destroyed with the interpreter
  // lock held.
  pybind11::object owner;
};

// The text of a Text input as 16-bit characters (UTF-16, unpaired
// surrogates kept, a leading U+FEFF dropped). Needs no interpreter lock.
WString TextOf(const DocumentInput& input);

// Throws TypeError naming the position for anything else.
DocumentInput ToDocumentInput(pybind11::handle object, size_t position);
// Every item of an iterable (a list, a tuple, a NumPy array, a pandas
// Series). A lone str, bytes or path is refused with TypeError: one
// document is not a collection of them.
std::vector<DocumentInput> ToDocumentInputs(pybind11::handle iterable);

// How errors and the explain page name the document: its path, or
// "document" for a text.
std::string DocumentName(const DocumentInput& input);

// A new document of the class id for the classifier. Throws ToolError or
// what the library raises.
DocumentNode* MakeDocument(Classifier& classifier, const DocumentInput& input, uint32_t classId);

}  // namespace Quorl::Python
