#include "python/src/Documents.h"

#include <cstring>

#include "tools/Host.h"

namespace py = pybind11;

namespace Quorl::Python {

namespace {

std::string TypeName(py::handle object) { return py::str(py::type::handle_of(object).attr("__name__")); }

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
    // UTF-16 code units, unpaired surrogates kept (as in a UTF-16 file).
    py::object units = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(o, "utf-16-le", "surrogatepass"));
    if (!units) throw py::error_already_set();
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(units.ptr(), &bytes, &size) != 0) throw py::error_already_set();
    size_t count = static_cast<size_t>(size) / 2;
    size_t skip = count > 0 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
    in.text.resize(count - skip);
    std::memcpy(in.text.data(), bytes + 2 * skip, 2 * (count - skip));
    in.kind = DocumentInput::Kind::Text;
    return in;
  }
  if (PyBytes_Check(o) || PyByteArray_Check(o) || PyMemoryView_Check(o)) {
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(object).request();
    if (info.ndim > 1 || (info.ndim == 1 && info.itemsize != 1)) {
      throw py::type_error("document " + std::to_string(position) + ": a memoryview of single bytes is needed");
    }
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
  if (PyObject_HasAttrString(iterable.ptr(), "__len__")) out.reserve(py::len(iterable));
  size_t position = 0;
  for (py::handle item : iterable) out.push_back(ToDocumentInput(item, position++));
  return out;
}

std::string DocumentName(const DocumentInput& input) {
  return input.kind == DocumentInput::Kind::Path ? input.data : std::string("document");
}

DocumentNode* MakeDocument(Classifier& classifier, const DocumentInput& input, uint32_t classId) {
  switch (input.kind) {
    case DocumentInput::Kind::Text:
      return Tool::CreateDocumentFromText(classifier, input.text, classId);
    case DocumentInput::Kind::Bytes:
      return Tool::CreateDocumentFromBytes(classifier, input.data, classId);
    case DocumentInput::Kind::Path:
      break;
  }
  return Tool::CreateDocument(classifier, input.data, classId);
}

}  // namespace Quorl::Python
