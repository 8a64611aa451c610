// velpack._velpack: the codec's public API for Python. The package around it
// (velpack/__init__.py) adds the documented functions and the damage check;
// this file only moves bytes in and out and turns error values into the
// package's exceptions.
#include <pybind11/pybind11.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/velpack.h"

namespace py = pybind11;

namespace {

// The exception classes live in velpack/_errors.py, so that they have plain
// Python constructors and pickle across processes. Looked up once at import
// and kept for the life of the interpreter (never released: a reference
// dropped after the interpreter's end would crash it).
struct ErrorClasses {
    PyObject* not_a_stream = nullptr;
    PyObject* empty_stream = nullptr;
    PyObject* input_too_large = nullptr;
    PyObject* out_of_memory = nullptr;
};
ErrorClasses error_classes;

void load_error_classes()
{
    py::module_ errors = py::module_::import("velpack._errors");
    auto keep = [&](const char* name) { return py::object(errors.attr(name)).release().ptr(); };
    error_classes.not_a_stream = keep("NotAStreamError");
    error_classes.empty_stream = keep("EmptyStreamError");
    error_classes.input_too_large = keep("InputTooLargeError");
    error_classes.out_of_memory = keep("OutOfMemoryError");
}

[[noreturn]] void raise(PyObject* type, const char* message)
{
    PyErr_SetString(type, message);
    throw py::error_already_set();
}

[[noreturn]] void raise_out_of_memory()
{
    raise(error_classes.out_of_memory, velpack::error_message(velpack::Error::out_of_memory));
}

void raise_if_failed(velpack::Error error)
{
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

// An integer argument as the codec takes it. pybind11's own refusal of one
// out of range is a TypeError that quotes every argument, the whole input
// included; this names the argument alone: OverflowError above the largest
// value, ValueError below `least`, TypeError for what is not an integer.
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

// The bytes of any object with the buffer protocol, for the length of one
// call. A read-only buffer (bytes, a memoryview of them, a read-only mmap) is
// used where it lies. A writable one (bytearray, a writable mmap) is copied
// first: the codec runs without the GIL and reads some bytes twice, so
// another thread writing into the buffer meanwhile could make it read past
// the end.
class InputBytes {
public:
    explicit InputBytes(const py::object& source)
    {
        if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
        if (view_.readonly)
            return;
        try {
            const uint8_t* begin = static_cast<const uint8_t*>(view_.buf);
            copy_.assign(begin, begin + view_.len);
        } catch (const std::bad_alloc&) {
            PyBuffer_Release(&view_);
            raise_out_of_memory();
        }
        PyBuffer_Release(&view_);
        copied_ = true;
    }
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;
    ~InputBytes()
    {
        if (!copied_)
            PyBuffer_Release(&view_);
    }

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

// A new bytes object holding the buffer's bytes; the copy runs without the
// GIL so that threads decoding in parallel do not queue for it.
py::bytes to_bytes(const velpack::Buffer& buffer)
{
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(buffer.size()));
    if (bytes == nullptr) {
        PyErr_Clear();
        raise_out_of_memory();
    }
    if (!buffer.empty()) {
        py::gil_scoped_release unlocked;
        std::memcpy(PyBytes_AS_STRING(bytes), buffer.data(), buffer.size());
    }
    return py::reinterpret_steal<py::bytes>(bytes);
}

velpack::DecodeOptions options_of(bool embedded, bool require_marker)
{
    velpack::DecodeOptions options;
    options.embedded = embedded;
    options.require_marker = require_marker;
    return options;
}

py::tuple warning_texts(unsigned warnings)
{
    std::vector<const char*> texts = velpack::warning_texts(warnings);
    py::tuple result(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        result[i] = py::str(texts[i]);
    return result;
}

// (plain bytes, warning texts, stream size); damage is not an error here.
py::tuple decode(const py::object& data, bool embedded, bool require_marker)
{
    InputBytes input(data);
    velpack::Decoded plain;
    {
        py::gil_scoped_release unlocked;
        plain = velpack::decode(input.data(), input.size(), options_of(embedded, require_marker));
    }
    raise_if_failed(plain.error);
    return py::make_tuple(to_bytes(plain.bytes), warning_texts(plain.warnings), plain.stream_size);
}

py::bytes encode(const py::object& data, bool best, const py::object& threads)
{
    velpack::EncodeOptions options;
    options.threads = integer_argument<unsigned>(threads, "threads");
    InputBytes input(data);
    velpack::Result stream;
    {
        py::gil_scoped_release unlocked;
        stream = best ? velpack::encode_smallest(input.data(), input.size(), options)
                      : velpack::encode(input.data(), input.size(), options);
    }
    raise_if_failed(stream.error);
    return to_bytes(stream.bytes);
}

// (greedy, warning texts, stream size, plain size).
py::tuple check_greedy(const py::object& stream, bool embedded, bool require_marker)
{
    InputBytes input(stream);
    velpack::GreedyCheck check;
    {
        py::gil_scoped_release unlocked;
        check = velpack::check_greedy(input.data(), input.size(),
                                      options_of(embedded, require_marker));
    }
    raise_if_failed(check.error);
    return py::make_tuple(check.greedy, warning_texts(check.warnings), check.stream_size,
                          check.plain_size);
}

// ([(offset, stream size, plain size, greedy, codes) ...], candidates tried).
py::tuple scan(const py::object& image, const py::object& align, const py::object& min_size,
               const py::object& threads)
{
    velpack::ScanOptions options;
    options.align = integer_argument<size_t>(align, "align", 1);
    options.min_size = integer_argument<size_t>(min_size, "min_size");
    options.threads = integer_argument<unsigned>(threads, "threads", 1u);
    InputBytes input(image);
    velpack::ScanResult found;
    {
        py::gil_scoped_release unlocked;
        found = velpack::scan(input.data(), input.size(), options);
    }
    raise_if_failed(found.error);
    py::list streams(found.streams.size());
    for (size_t i = 0; i < found.streams.size(); ++i) {
        const velpack::FoundStream& f = found.streams[i];
        streams[i] = py::make_tuple(f.offset, f.stream_size, f.plain_size, f.greedy, f.codes);
    }
    return py::make_tuple(streams, found.candidates);
}

// One code as Python sees it: the walk's record, with its kind and operands
// already in words.
struct CodeRecord {
    size_t offset;
    unsigned code;
    std::string kind;
    std::string operands;
    size_t stream_size;
    size_t output_offset;
    size_t output_size;
    bool cut;
    bool bad_reference;
    unsigned count;
    unsigned distance;
    int step;
    py::bytes pattern;

    explicit CodeRecord(const velpack::Code& c)
        : offset(c.offset), code(c.code), kind(velpack::kind_name(c.kind)),
          operands(velpack::describe_operands(c)), stream_size(c.stream_size),
          output_offset(c.output_offset), output_size(c.output_size), cut(c.cut),
          bad_reference(c.bad_reference), count(c.count), distance(c.distance), step(c.step),
          pattern(reinterpret_cast<const char*>(c.pattern), c.pattern_size)
    {
    }

    std::string repr() const
    {
        char code_hex[8];
        std::snprintf(code_hex, sizeof code_hex, "0x%02X", code);
        std::string text = "Code(offset=" + std::to_string(offset) + ", code=" + code_hex +
                           ", kind='" + kind + "'";
        if (!operands.empty())
            text += ", operands='" + operands + "'";
        text += ", stream_size=" + std::to_string(stream_size) +
                ", output_offset=" + std::to_string(output_offset) +
                ", output_size=" + std::to_string(output_size);
        if (cut)
            text += ", cut=True";
        if (bad_reference)
            text += ", bad_reference=True";
        return text + ")";
    }
};

// An iterator over the codes of a stream. It keeps the stream's bytes (or a
// hold on its buffer) for as long as it lives.
class CodeIterator {
public:
    CodeIterator(const py::object& stream, bool embedded, bool require_marker)
        : input_(new InputBytes(stream)),
          walk_(input_->data(), input_->size(), options_of(embedded, require_marker))
    {
        raise_if_failed(walk_.error());
    }

    CodeRecord next()
    {
        velpack::Code code;
        if (!walk_.next(code)) {
            done_ = true;
            throw py::stop_iteration();
        }
        return CodeRecord(code);
    }

    py::tuple warnings() const { return warning_texts(walk_.warnings()); }
    size_t stream_size() const { return walk_.stream_size(); }
    size_t output_size() const { return walk_.output_size(); }
    bool done() const { return done_; }

private:
    std::unique_ptr<InputBytes> input_;
    velpack::CodeWalk walk_;
    bool done_ = false;
};

} // namespace

PYBIND11_MODULE(_velpack, m)
{
    m.doc() = "The velpack codec (use the velpack package, which documents it).";
    load_error_classes();

    m.attr("MAX_PLAIN_SIZE") = velpack::MAX_PLAIN_SIZE;
    m.attr("MARKER") = velpack::MARKER;

    m.def("decode", &decode, py::arg("data"), py::arg("embedded"), py::arg("require_marker"));
    m.def("encode", &encode, py::arg("data"), py::arg("best"), py::arg("threads"));
    m.def("check_greedy", &check_greedy, py::arg("stream"), py::arg("embedded"),
          py::arg("require_marker"));
    m.def("scan", &scan, py::arg("image"), py::arg("align"), py::arg("min_size"),
          py::arg("threads"));

    py::class_<CodeRecord>(m, "Code", "One code of a stream (see velpack.codes).")
        .def_readonly("offset", &CodeRecord::offset, "Offset of the code byte in the stream.")
        .def_readonly("code", &CodeRecord::code, "The code byte.")
        .def_readonly("kind", &CodeRecord::kind, "The kind's name: 'LITERAL', 'BYTE_RUN' ... 'END'.")
        .def_readonly("operands", &CodeRecord::operands,
                      "The operands in words, as velkit list prints them ('' for a cut code).")
        .def_readonly("stream_size", &CodeRecord::stream_size,
                      "Stream bytes of the code, code byte included.")
        .def_readonly("output_offset", &CodeRecord::output_offset,
                      "Where the code's output starts in the plain data.")
        .def_readonly("output_size", &CodeRecord::output_size,
                      "Plain bytes the code writes (0 for a cut code or a bad reference).")
        .def_readonly("cut", &CodeRecord::cut,
                      "The code runs past the end of the input and writes nothing.")
        .def_readonly("bad_reference", &CodeRecord::bad_reference,
                      "A copy from before the start of the output; decoding stops here.")
        .def_readonly("count", &CodeRecord::count,
                      "Repetitions of the pattern, literal bytes, or copy length (0 if none).")
        .def_readonly("distance", &CodeRecord::distance, "Copies: how many bytes back.")
        .def_readonly("step", &CodeRecord::step, "Byte and word sequences: the step.")
        .def_readonly("pattern", &CodeRecord::pattern,
                      "Runs: the repeated group; interleaves: the fixed bytes; sequences: "
                      "the first value (a word as low, high).")
        .def("__repr__", &CodeRecord::repr);

    py::class_<CodeIterator>(m, "CodeWalk", "The codes of a stream, one by one (see velpack.codes).")
        .def(py::init<const py::object&, bool, bool>(), py::arg("stream"), py::arg("embedded"),
             py::arg("require_marker"))
        .def("__iter__", [](CodeIterator& self) -> CodeIterator& { return self; })
        .def("__next__", &CodeIterator::next)
        .def_property_readonly("warnings", &CodeIterator::warnings,
                               "The damage found so far, as velpack -d prints it; final once "
                               "the iteration is over.")
        .def_property_readonly("stream_size", &CodeIterator::stream_size,
                               "Stream bytes walked so far; final once the iteration is over.")
        .def_property_readonly("output_size", &CodeIterator::output_size,
                               "Plain bytes the codes walked so far write.")
        .def_property_readonly("done", &CodeIterator::done, "The iteration is over.");
}
