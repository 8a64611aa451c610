// What the extension's parts share (see module_support.h).
#include "module_support.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "os/file_source.h"
#include "os/files.h"

namespace velpack_python {

ErrorClasses error_classes;

void load_error_classes()
{
    py::module_ errors = py::module_::import("velpack._errors");
    // release() gives up the reference without dropping it, so the raw pointers in error_classes
    // stay valid after the module object here is gone.
    auto keep = [&](const char* name) { return py::object(errors.attr(name)).release().ptr(); };
    error_classes.not_a_stream = keep("NotAStreamError");
    error_classes.empty_stream = keep("EmptyStreamError");
    error_classes.input_too_large = keep("InputTooLargeError");
    error_classes.out_of_memory = keep("OutOfMemoryError");
    error_classes.disc = keep("DiscError");
    error_classes.disc_image = keep("DiscImageError");
    error_classes.cue_sheet = keep("CueSheetError");
    error_classes.disc_path = keep("DiscPathError");
    error_classes.picture = keep("PictureError");
    error_classes.patch = keep("PatchError");
}

// Needs the GIL. The error is set first because error_already_set picks up Python's pending error
// when it is constructed.
void raise(PyObject* type, const char* message)
{
    PyErr_SetString(type, message);
    throw py::error_already_set();
}

void raise_out_of_memory()
{
    raise(error_classes.out_of_memory, velpack::error_message(velpack::Error::out_of_memory));
}

void raise_if_failed(velpack::Error error)
{
    // Stays null for a value that matches no case, which then ends as a RuntimeError.
    PyObject* type = nullptr;
    switch (error) {
    case velpack::Error::none:
        return;
    case velpack::Error::out_of_memory:
        type = error_classes.out_of_memory;
        break;
    case velpack::Error::input_too_large:
        type = error_classes.input_too_large;
        break;
    case velpack::Error::not_a_stream:
        type = error_classes.not_a_stream;
        break;
    case velpack::Error::empty_stream:
        type = error_classes.empty_stream;
        break;
    }
    raise(type ? type : PyExc_RuntimeError, velpack::error_message(error));
}

// A read-only buffer is used in place and its view held until destruction. A writable one is
// copied, since other Python code could change it while a call runs without the GIL.
InputBytes::InputBytes(const py::object& source)
{
    if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0)
        throw py::error_already_set();
    if (view_.readonly)
        return;
    try {
        const uint8_t* begin = static_cast<const uint8_t*>(view_.buf);
        copy_.assign(begin, begin + view_.len);
    } catch (const std::bad_alloc&) {
        // A constructor that throws gets no destructor call, so the view has to be given back
        // here.
        PyBuffer_Release(&view_);
        raise_out_of_memory();
    }
    PyBuffer_Release(&view_);
    // Tells the destructor that the view is already released.
    copied_ = true;
}

InputBytes::~InputBytes()
{
    if (!copied_)
        PyBuffer_Release(&view_);
}

py::bytes to_bytes(const uint8_t* data, size_t size)
{
    // A null source makes a bytes object with unset contents. No other code has seen it yet, so it
    // can be filled below without the GIL.
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(size));
    if (bytes == nullptr) {
        // Drops Python's own MemoryError so that the package's class is raised in its place.
        PyErr_Clear();
        raise_out_of_memory();
    }
    // An empty result skips the copy, as `data` may then be null, which memcpy does not allow.
    if (size != 0) {
        py::gil_scoped_release unlocked;
        std::memcpy(PyBytes_AS_STRING(bytes), data, size);
    }
    return py::reinterpret_steal<py::bytes>(bytes);
}

velpack::ScanOptions scan_options(const py::object& align, const py::object& min_size,
                                  const py::object& threads)
{
    velpack::ScanOptions options;
    options.align = integer_argument<size_t>(align, "align", 1);
    options.min_size = integer_argument<size_t>(min_size, "min_size");
    options.threads = integer_argument<unsigned>(threads, "threads", 1u);
    return options;
}

py::tuple scan_tuple(const velpack::ScanResult& found)
{
    raise_if_failed(found.error);
    // Made at full length with empty slots, so the loop must fill every index before the list is
    // handed out.
    py::list streams(found.streams.size());
    for (size_t i = 0; i < found.streams.size(); ++i) {
        const velpack::FoundStream& f = found.streams[i];
        streams[i] = py::make_tuple(f.offset, f.stream_size, f.plain_size, f.greedy, f.codes,
                                    f.smallest, velpack::verdict_name(f.verdict));
    }
    return py::make_tuple(streams, found.candidates);
}

namespace {

[[noreturn]] void raise_os_error(int error, const py::object& path)
{
    // The Python call reads errno and picks the OSError subclass from it: ENOENT becomes
    // FileNotFoundError.
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
}

} // namespace

std::unique_ptr<velpack::ByteSource> open_file_source(const py::object& path)
{
#ifdef _WIN32
    // The system layer takes UTF-8 and turns it into the wide names Windows has.
    std::string name = py::str(py::module_::import("os").attr("fsdecode")(path)).cast<std::string>();
#else
    // fsencode takes str, bytes and path-like objects, and restores name bytes that Python could
    // not decode.
    std::string name = py::bytes(py::module_::import("os").attr("fsencode")(path));
#endif
    std::unique_ptr<os::RandomAccessFile> file;
    int error = 0;
    {
        py::gil_scoped_release unlocked;
        file = os::RandomAccessFile::open(name);
        // Copied before the GIL is taken back, which may itself change errno.
        error = errno;
    }
    if (file == nullptr)
        raise_os_error(error, path);
    return os::byte_source_of(std::move(file));
}

} // namespace velpack_python
