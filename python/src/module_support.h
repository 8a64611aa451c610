// What the extension's parts share: the package's exception classes, the
// bytes of any buffer for the length of a call, and new bytes objects made
// without holding the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/velpack.h"
#include "disc/velpack_disc.h"

namespace velpack_python {

namespace py = pybind11;

// The exception classes live in velpack/_errors.py, so that they have plain
// Python constructors and pickle across processes. Looked up once at import
// and kept for the life of the interpreter (never released: a reference
// dropped after the interpreter's end would crash it).
struct ErrorClasses {
    PyObject* not_a_stream = nullptr;
    PyObject* empty_stream = nullptr;
    PyObject* input_too_large = nullptr;
    PyObject* out_of_memory = nullptr;
    PyObject* disc = nullptr;
    PyObject* disc_image = nullptr;
    PyObject* cue_sheet = nullptr;
    PyObject* disc_path = nullptr;
    PyObject* picture = nullptr;
    PyObject* patch = nullptr;
};
extern ErrorClasses error_classes;

void load_error_classes();

[[noreturn]] void raise(PyObject* type, const char* message);
[[noreturn]] void raise_out_of_memory();
void raise_if_failed(velpack::Error error);

// The bytes of any object with the buffer protocol, for as long as this
// lives (its destructor needs the GIL). A read-only buffer (bytes, a
// memoryview of them, a read-only mmap) is used where it lies. A writable
// one (bytearray, a writable mmap) is copied first: the codec runs without
// the GIL and reads some bytes twice, so another thread writing into the
// buffer meanwhile could make it read past the end.
class InputBytes {
public:
    explicit InputBytes(const py::object& source);
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;
    ~InputBytes();

    const uint8_t* data() const
    {
        return copied_ ? copy_.data() : static_cast<const uint8_t*>(view_.buf);
    }
    size_t size() const { return copied_ ? copy_.size() : size_t(view_.len); }

private:
    Py_buffer view_{};
    std::vector<uint8_t> copy_;
    bool copied_ = false;
};

// An integer argument of a function, as the codec takes it: a TypeError
// for a value that is no integer, a ValueError below `least`, an
// OverflowError past what T holds, each naming the argument (never the
// whole input, as pybind11's conversion error would).
template <typename T>
T integer_argument(const py::handle& value, const char* name, T least = 0)
{
    static_assert(std::is_unsigned<T>::value, "the codec's counts and sizes are unsigned");
    auto refuse = [&](PyObject* type, const std::string& why) {
        PyErr_SetString(type, (std::string(name) + " must be " + why).c_str());
        throw py::error_already_set();
    };
    if (!PyIndex_Check(value.ptr()))
        refuse(PyExc_TypeError, std::string("an integer, not ") + Py_TYPE(value.ptr())->tp_name);
    py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number)
        throw py::error_already_set();
    std::string shown = py::str(number);
    if (PyObject_RichCompareBool(number.ptr(), py::int_(least).ptr(), Py_LT) == 1)
        refuse(PyExc_ValueError, "at least " + std::to_string(least) + ", not " + shown);
    unsigned long long wide = PyLong_AsUnsignedLongLong(number.ptr());
    if ((wide == static_cast<unsigned long long>(-1) && PyErr_Occurred()) ||
        wide > std::numeric_limits<T>::max()) {
        PyErr_Clear();
        refuse(PyExc_OverflowError,
               "at most " + std::to_string(std::numeric_limits<T>::max()) + ", not " + shown);
    }
    return static_cast<T>(wide);
}

// A new bytes object holding `size` bytes at `data`; the copy runs without
// the GIL so that threads working in parallel do not queue for it.
py::bytes to_bytes(const uint8_t* data, size_t size);

// scan's options, and its result as the package takes it: ([(offset,
// stream size, plain size, greedy, codes) ...], candidates tried).
velpack::ScanOptions scan_options(const py::object& align, const py::object& min_size,
                                  const py::object& threads);
py::tuple scan_tuple(const velpack::ScanResult& found);

// velpack.disc's native part, in the module `m`.
void bind_disc(py::module_& m);
void bind_patch(py::module_& m);

// velpack.picture's native part, in the module `m`.
void bind_picture(py::module_& m);

// Opens `path` (a str, bytes or os.PathLike) through the system layer, to
// be read at offsets from any thread at once, or raises the OSError that
// names it.
std::unique_ptr<velpack::ByteSource> open_file_source(const py::object& path);

} // namespace velpack_python
