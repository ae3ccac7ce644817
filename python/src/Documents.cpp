#include "python/src/Documents.h"

#include <cstring>

#include "tools/Host.h"

namespace py = pybind11;

namespace Quorl::Python {

namespace {

std::string TypeName(py::handle object) { return py::str(py::type::handle_of(object).attr("__name__")); }

// A str or bytes object is itself iterable, so without this check "abc" would pass as three
// documents.
bool IsSingleDocument(py::handle object) {
  static py::object pathLike = py::module_::import("os").attr("PathLike");
  return PyUnicode_Check(object.ptr()) || PyBytes_Check(object.ptr()) || PyByteArray_Check(object.ptr()) ||
         py::isinstance(object, pathLike);
}

}  // namespace

DocumentInput ToDocumentInput(py::handle object, size_t position) {
  DocumentInput in;
  PyObject* o = object.ptr();
  if (PyUnicode_Check(o)) {
    if (PyUnicode_READY(o) != 0) throw py::error_already_set();
    in.kind = DocumentInput::Kind::Text;
    in.chars = PyUnicode_DATA(o);
    // The kind constants 1, 2 and 4 equal the bytes per character, which is what TextOf chooses
    // its branch by.
    in.width = static_cast<unsigned>(PyUnicode_KIND(o));
    in.length = static_cast<size_t>(PyUnicode_GET_LENGTH(o));
    in.owner = py::reinterpret_borrow<py::object>(object);
    return in;
  }
  if (PyBytes_Check(o) || PyByteArray_Check(o) || PyMemoryView_Check(o)) {
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(object).request();
    // A view of 4-byte integers or one with two dimensions is refused here.
    if (info.ndim > 1 || (info.ndim == 1 && info.itemsize != 1)) {
      throw py::type_error("document " + std::to_string(position) + ": a memoryview of single bytes is needed");
    }
    // Copied, because a bytearray can change once the interpreter lock is released.
    in.data.assign(static_cast<const char*>(info.ptr), static_cast<size_t>(info.size * info.itemsize));
    in.kind = DocumentInput::Kind::Bytes;
    return in;
  }
  static py::object pathLike = py::module_::import("os").attr("PathLike");
  if (py::isinstance(object, pathLike)) {
    py::bytes encoded = py::module_::import("os").attr("fsencode")(object);
    in.data = encoded;
    in.kind = DocumentInput::Kind::Path;
    return in;
  }
  throw py::type_error("document " + std::to_string(position) + ": expected str, bytes or a path (os.PathLike), got " +
                       TypeName(object));
}

std::vector<DocumentInput> ToDocumentInputs(py::handle iterable) {
  if (IsSingleDocument(iterable)) {
    throw py::type_error("expected a collection of documents (a list of str, bytes or paths), got a single " +
                         TypeName(iterable));
  }
  if (!py::isinstance<py::iterable>(iterable)) {
    throw py::type_error("expected a collection of documents (a list of str, bytes or paths), got " +
                         TypeName(iterable));
  }
  std::vector<DocumentInput> out;
  // Only saves reallocations; a generator has no __len__ and lets the vector grow.
  if (PyObject_HasAttrString(iterable.ptr(), "__len__")) out.reserve(py::len(iterable));
  size_t position = 0;
  for (py::handle item : iterable) out.push_back(ToDocumentInput(item, position++));
  return out;
}

WString TextOf(const DocumentInput& input) {
  WString text;
  const size_t n = input.length;
  if (input.width == 2) {
    text.resize(n);
    std::memcpy(text.data(), input.chars, 2 * n);
  } else if (input.width == 1) {
    // One-byte characters are code points up to 0xFF, equal to their UTF-16 units. Reading them as
    // unsigned keeps 0xE9 from turning negative when widened.
    const auto* c = static_cast<const uint8_t*>(input.chars);
    text.assign(c, c + n);
  } else {
    const auto* c = static_cast<const uint32_t*>(input.chars);
    text.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      if (c[i] > 0xFFFF) {
        // Characters above 0xFFFF become a surrogate pair: for U+1F600 the remainder is 0xF600,
        // whose upper bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
        text.push_back(static_cast<char16_t>(0xD800 + ((c[i] - 0x10000) >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 + ((c[i] - 0x10000) & 0x3FF)));
      } else {
        text.push_back(static_cast<char16_t>(c[i]));
      }
    }
  }
  // Only one mark is removed; a second one stays as text.
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  return text;
}

std::string DocumentName(const DocumentInput& input) {
  return input.kind == DocumentInput::Kind::Path ? input.data : std::string("document");
}

DocumentNode* MakeDocument(Classifier& classifier, const DocumentInput& input, uint32_t classId) {
  switch (input.kind) {
    case DocumentInput::Kind::Text:
      return Tool::CreateDocumentFromText(classifier, TextOf(input), classId);
    case DocumentInput::Kind::Bytes:
      return Tool::CreateDocumentFromBytes(classifier, input.data, classId);
    case DocumentInput::Kind::Path:
      break;
  }
  return Tool::CreateDocument(classifier, input.data, classId);
}

}  // namespace Quorl::Python
