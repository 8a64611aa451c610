// velpack._velpack: the codec's public API for Python (and, from
// disc_bindings.cpp, the disc library's reading side; from
// picture_bindings.cpp, the picture library). The package around it
// (velpack/__init__.py) adds the documented functions and the damage check;
// this file only moves bytes in and out and turns error values into the
// package's exceptions.
#include <pybind11/pybind11.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/velpack.h"
#include "module_support.h"

namespace py = pybind11;
using namespace velpack_python;

namespace {

// Starts from the library's defaults and sets just the two flags Python passes. decode,
// decode_into, check_greedy and CodeIterator all go through it, so the same flags mean the same
// reading of a stream in each.
velpack::DecodeOptions options_of(bool embedded, bool require_marker)
{
    velpack::DecodeOptions options;
    options.embedded = embedded;
    options.require_marker = require_marker;
    return options;
}

// Makes new Python strings, so it needs the GIL and is called only after the unlocked blocks have
// ended. No warnings give an empty tuple, not None.
py::tuple warning_texts(unsigned warnings)
{
    // The velpack:: prefix matters: the unqualified name is this very function, which returns a
    // tuple.
    std::vector<const char*> texts = velpack::warning_texts(warnings);
    py::tuple result(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        result[i] = py::str(texts[i]);
    return result;
}

// (plain bytes, warning texts, stream size); damage is not an error here.
py::tuple decode(const py::object& data, bool embedded, bool require_marker)
{
    // Declared before the unlocked block on purpose: its constructor and destructor both need the
    // GIL, and the bytes must stay in place while the library reads them. The other functions here
    // follow the same order.
    InputBytes input(data);
    velpack::Decoded plain;
    {
        py::gil_scoped_release unlocked;
        plain = velpack::decode(input.data(), input.size(), options_of(embedded, require_marker));
    }
    // Runs once the GIL is back, since it may raise. It looks only at the error; damage travels in
    // the warnings and reaches the caller beside the decoded bytes.
    raise_if_failed(plain.error);
    return py::make_tuple(to_bytes(plain.bytes.data(), plain.bytes.size()), warning_texts(plain.warnings), plain.stream_size);
}

// (plain size, warning texts, stream size) of a decode into `target`, a
// writable buffer that receives as many of the plain bytes as it holds.
py::tuple decode_into(const py::object& data, const py::object& target, bool embedded,
                      bool require_marker)
{
    // A writable `data` is copied by InputBytes, so one bytearray may be given as both data and
    // target without the output overwriting input still to be read.
    InputBytes input(data);
    Py_buffer block{};
    // A read-only target, such as bytes, is refused here by its own exporter, and that Python
    // error is passed on. Nothing needs releasing in that case, because no view was handed out.
    if (PyObject_GetBuffer(target.ptr(), &block, PyBUF_WRITABLE) != 0)
        throw py::error_already_set();
    velpack::DecodedTo plain;
    {
        py::gil_scoped_release unlocked;
        plain = velpack::decode_into(input.data(), input.size(), static_cast<uint8_t*>(block.buf),
                                     size_t(block.len), options_of(embedded, require_marker));
    }
    // The view has no destructor to release it, so this must come before raise_if_failed, which
    // can throw. A view left behind would keep a bytearray from being resized ever after.
    PyBuffer_Release(&block);
    raise_if_failed(plain.error);
    return py::make_tuple(plain.plain_size, warning_texts(plain.warnings), plain.stream_size);
}

// `best` picks encode_smallest over encode; options, error handling and result are the same for
// both.
py::bytes encode(const py::object& data, bool best, const py::object& threads)
{
    velpack::EncodeOptions options;
    // Converted before the input is taken, so a bad value costs no copy. Zero passes this check
    // and goes on to the library, while -1 raises ValueError.
    options.threads = integer_argument<unsigned>(threads, "threads");
    InputBytes input(data);
    velpack::Result stream;
    {
        py::gil_scoped_release unlocked;
        stream = best ? velpack::encode_smallest(input.data(), input.size(), options)
                      : velpack::encode(input.data(), input.size(), options);
    }
    raise_if_failed(stream.error);
    return to_bytes(stream.bytes.data(), stream.bytes.size());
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
    // The options are read from Python objects, so they must be complete before the GIL is let go;
    // the library then sees plain C++ values only.
    velpack::ScanOptions options = scan_options(align, min_size, threads);
    InputBytes input(image);
    velpack::ScanResult found;
    {
        py::gil_scoped_release unlocked;
        found = velpack::scan(input.data(), input.size(), options);
    }
    // Builds the list and its tuples, and so runs after the GIL has been taken again.
    return scan_tuple(found);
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
    // Signed, unlike count and distance, so a sequence that counts down can be shown with a
    // negative step.
    int step;
    // A Python object inside the record, which means that a CodeRecord may be made, copied and
    // destroyed only with the GIL held.
    py::bytes pattern;

    // Everything is copied out of the library's code, so a record stays valid after the iterator
    // has moved on or is gone. The pattern is built from pointer and length, which keeps zero
    // bytes inside it. Members are initialised in the order of their declaration, so keep both
    // lists in step.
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
        // A code byte needs four characters and the ending zero, so eight are enough: code 10
        // becomes "0x0A".
        char code_hex[8];
        std::snprintf(code_hex, sizeof code_hex, "0x%02X", code);
        std::string text = "Code(offset=" + std::to_string(offset) + ", code=" + code_hex +
                           ", kind='" + kind + "'";
        // Parts that say nothing are left out: empty operands here, and cut and bad_reference
        // below unless they are true. Count, distance, step and pattern are not shown as fields at
        // all.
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
    // The walk gets bare pointers into the bytes that input_ holds. If the walk starts with an
    // error, the throw destroys both members again, which lets go of the buffer, and Python gets
    // no half-made iterator.
    CodeIterator(const py::object& stream, bool embedded, bool require_marker)
        : input_(new InputBytes(stream)),
          walk_(input_->data(), input_->size(), options_of(embedded, require_marker))
    {
        raise_if_failed(walk_.error());
    }

    // Called by Python's for loop with the GIL held throughout, one code for each call.
    CodeRecord next()
    {
        velpack::Code code;
        if (!walk_.next(code)) {
            // Set only when a call finds no further code. With three codes the third call still
            // leaves done false, and the fourth sets it and ends the loop; a caller that stops
            // right after the last code sees False.
            done_ = true;
            throw py::stop_iteration();
        }
        return CodeRecord(code);
    }

    // Asks the walk afresh on each access, so the tuple can grow while the iteration goes on.
    py::tuple warnings() const { return warning_texts(walk_.warnings()); }
    size_t stream_size() const { return walk_.stream_size(); }
    size_t output_size() const { return walk_.output_size(); }
    bool done() const { return done_; }

private:
    // Must stay declared before walk_: the walk's initialiser reads it, and members are destroyed
    // in reverse, so the bytes outlast the walk.
    std::unique_ptr<InputBytes> input_;
    velpack::CodeWalk walk_;
    bool done_ = false;
};

} // namespace

PYBIND11_MODULE(_velpack, m)
{
    m.doc() = "The velpack codec (use the velpack package, which documents it).";
    // Comes before any function is bound, because error_classes holds null pointers until then and
    // the raising helpers depend on it.
    load_error_classes();

    m.attr("MAX_PLAIN_SIZE") = velpack::MAX_PLAIN_SIZE;
    m.attr("MARKER") = velpack::MARKER;
    m.attr("__version__") = VELPACK_VERSION_STRING;

    m.def("decode", &decode, py::arg("data"), py::arg("embedded"), py::arg("require_marker"));
    m.def("decode_into", &decode_into, py::arg("data"), py::arg("target"), py::arg("embedded"),
          py::arg("require_marker"));
    m.def("encode", &encode, py::arg("data"), py::arg("best"), py::arg("threads"));
    m.def("check_greedy", &check_greedy, py::arg("stream"), py::arg("embedded"),
          py::arg("require_marker"));
    m.def("scan", &scan, py::arg("image"), py::arg("align"), py::arg("min_size"),
          py::arg("threads"));
    // All parts share this one module, so their function names must differ. A repeated name would
    // not fail but become an overload of the function bound first.
    bind_disc(m);
    bind_picture(m);
    bind_patch(m);

    // Read-only and without an init, so Python gets its records from iterating alone. Bound ahead
    // of the iterator, so that the signature pybind11 writes for __next__ can name the type as
    // Code.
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

    // The Python name CodeWalk stands for CodeIterator above, not for the library's class of that
    // name. Since __iter__ returns the iterator itself, a second loop over the same object goes on
    // where the first stopped; walking again from the start takes a new one.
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
