// What the extension's parts share: the package's exception classes, the
// bytes of any buffer for the length of a call, and new bytes objects made
// without holding the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/velpack.h"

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

// A new bytes object holding `size` bytes at `data`; the copy runs without
// the GIL so that threads working in parallel do not queue for it.
py::bytes to_bytes(const uint8_t* data, size_t size);

// scan's options, and its result as the package takes it: ([(offset,
// stream size, plain size, greedy, codes) ...], candidates tried).
velpack::ScanOptions scan_options(size_t align, size_t min_size, unsigned threads);
py::tuple scan_tuple(const velpack::ScanResult& found);

// velpack.disc's native part, in the module `m`.
void bind_disc(py::module_& m);

} // namespace velpack_python
