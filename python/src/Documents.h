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
  WString text;      // Text
  std::string data;  // Bytes: the file's bytes; Path: the path
};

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
