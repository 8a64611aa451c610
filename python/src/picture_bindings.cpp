// velpack.picture's native part: the picture library's TIM held in a
// Python object, read from and written to bytes, its CLUT and pixels
// handed over as lists and bytes, and PNG made and taken through the
// library. The package's velpack/picture.py documents it and adds Pillow.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "module_support.h"
#include "picture/velpack_picture.h"

namespace velpack_python {

namespace {

using velpack::PictureError;
using velpack::Tim;

// The returned word becomes the second argument of the package's PictureError, so Python code can
// tell failures apart without parsing the message. The switch has no default, which lets a
// compiler with that warning on point out an enumerator added to the library but not here; until
// it is listed, such a value comes back as "unknown".
const char* reason_of(PictureError error)
{
    switch (error) {
    case PictureError::none: return "none";
    case PictureError::truncated: return "truncated";
    case PictureError::not_a_tim: return "not_a_tim";
    case PictureError::bad_depth: return "bad_depth";
    case PictureError::bad_block: return "bad_block";
    case PictureError::empty_block: return "empty_block";
    case PictureError::no_palette: return "no_palette";
    case PictureError::bad_clut_row: return "bad_clut_row";
    case PictureError::bad_raw_layout: return "bad_raw_layout";
    case PictureError::not_png: return "not_png";
    case PictureError::bad_png: return "bad_png";
    case PictureError::size_mismatch: return "size_mismatch";
    case PictureError::colour_not_in_palette: return "colour_not_in_palette";
    case PictureError::palette_mismatch: return "palette_mismatch";
    case PictureError::too_many_colours: return "too_many_colours";
    case PictureError::out_of_memory: return "out_of_memory";
    case PictureError::bad_layout: return "bad_layout";
    }
    return "unknown";
}

// Raises PictureError with the library's text (message and detail), and
// its reason, unless the status is fine.
void raise_picture_error(const velpack::PictureStatus& status)
{
    // Callers run this on each status without testing it first, so a good status has to return
    // before any Python object is made.
    if (status.ok())
        return;
    // Running out of memory has its own exception class. raise_out_of_memory does not return, so
    // the lines below see only the other errors.
    if (status.error == PictureError::out_of_memory)
        raise_out_of_memory();
    PyObject* type = error_classes.picture;
    // error_classes keeps a bare pointer that is never released. Borrowing takes a reference of
    // its own for the temporary to drop; stealing here would use up the one that must last as long
    // as the interpreter.
    py::object exception = py::reinterpret_borrow<py::object>(type)(status.text(),
                                                                    reason_of(status.error));
    // The exception is already an instance, with text and reason as its arguments, so Python
    // raises that object as it is. error_already_set then picks up the pending error and carries
    // it through the C++ frames.
    PyErr_SetObject(type, exception.ptr());
    throw py::error_already_set();
}

// Turns a library result into either a Tim or a Python exception; read_tim, read_raw and make_tim
// all end here. It touches Python's error state, so it must be called with the GIL held.
Tim checked(velpack::TimRead read)
{
    raise_picture_error(read.status);
    // A member of a parameter is not moved by a plain return, so without std::move the pixel and
    // CLUT vectors would be copied.
    return std::move(read.tim);
}

Tim read_tim(const py::object& data, bool embedded)
{
    // The input must outlive the read, since the library is given a bare pointer into it. The GIL
    // stays held for the whole call, unlike in to_png and from_png.
    InputBytes input(data);
    return checked(velpack::read_tim(input.data(), input.size(), embedded));
}

Tim read_raw(const py::object& data, const py::object& bpp, const py::object& width,
             const py::object& palette)
{
    // The numbers are converted before any buffer is taken, so a wrong bpp or width is refused
    // without copying a large bytearray first.
    velpack::RawLayout layout{integer_argument<unsigned>(bpp, "bpp"),
                              integer_argument<unsigned>(width, "width")};
    InputBytes pixels(data);
    // None means that there is no palette, which the library is told by a null pointer and size 0.
    // Any other object must offer a buffer, and an empty one goes on to the library as a palette
    // of size 0.
    if (palette.is_none())
        return checked(velpack::read_raw(pixels.data(), pixels.size(), layout, nullptr, 0));
    InputBytes colours(palette);
    return checked(
        velpack::read_raw(pixels.data(), pixels.size(), layout, colours.data(), colours.size()));
}

Tim make_tim(const py::object& bpp, const py::object& width, const py::object& height,
             const py::object& clut_entries, const py::object& clut_rows, const py::object& x,
             const py::object& y, const py::object& clut_x, const py::object& clut_y)
{
    // Only the type and range of each number are checked here; whether they make a picture
    // together is left to the library's status. The four positions are 16 bits wide, so x=65535
    // passes, x=65536 raises OverflowError and x=-1 raises ValueError.
    velpack::TimLayout layout;
    layout.bpp = integer_argument<unsigned>(bpp, "bpp");
    layout.width = integer_argument<unsigned>(width, "width");
    layout.height = integer_argument<unsigned>(height, "height");
    layout.clut_entries = integer_argument<unsigned>(clut_entries, "CLUT entries");
    layout.clut_rows = integer_argument<unsigned>(clut_rows, "CLUT rows");
    layout.x = integer_argument<uint16_t>(x, "x");
    layout.y = integer_argument<uint16_t>(y, "y");
    layout.clut_x = integer_argument<uint16_t>(clut_x, "clut_x");
    layout.clut_y = integer_argument<uint16_t>(clut_y, "clut_y");
    return checked(velpack::make_tim(layout));
}

// Builds new lists on each call, one list of integers per CLUT row. Changing them leaves the
// picture as it was; set_clut is the way back. Without rows the result is an empty list.
py::list clut_of(const Tim& t)
{
    py::list rows;
    for (unsigned row = 0; row < t.clut_rows(); ++row) {
        py::list colours;
        for (unsigned i = 0; i < t.clut_entries(); ++i)
            colours.append(t.clut_colour(row, i));
        rows.append(colours);
    }
    return rows;
}

// The CLUT's colours, row by row, in the shape it has (a TIM's CLUT block
// keeps its size; a new shape is a new TIM).
void set_clut(Tim& t, const py::sequence& rows)
{
    // The shape is put in words once, for both messages below: one row of 16 reads "1 row of 16
    // colours", two read "2 rows of 16 colours".
    std::string shape = std::to_string(t.clut_rows()) + (t.clut_rows() == 1 ? " row of " : " rows of ") +
                        std::to_string(t.clut_entries()) + " colours";
    if (size_t(py::len(rows)) != t.clut_rows())
        raise(PyExc_ValueError, ("the CLUT holds " + shape + ", not " +
                                 std::to_string(py::len(rows)) + " rows").c_str());
    // Every row and colour is checked and gathered here before the first one is stored. A short
    // row or a colour above 65535 therefore raises with the CLUT still unchanged.
    std::vector<uint16_t> colours;
    for (const py::handle& row : rows) {
        // This cast checks nothing. A row without a length, such as an integer, is refused by
        // py::len on the next line with Python's own TypeError.
        py::sequence entries = py::reinterpret_borrow<py::sequence>(row);
        if (size_t(py::len(entries)) != t.clut_entries())
            raise(PyExc_ValueError, ("the CLUT holds " + shape + ", not a row of " +
                                     std::to_string(py::len(entries)))
                                        .c_str());
        for (const py::handle& colour : entries)
            colours.push_back(integer_argument<uint16_t>(colour, "a CLUT colour"));
    }
    // The flat position gives back row and column: with 16 entries a row, i = 35 is row 2, entry
    // 3. When rows have no entries the list is empty, so the division by zero is not reached.
    for (size_t i = 0; i < colours.size(); ++i)
        t.set_clut_colour(unsigned(i / t.clut_entries()), unsigned(i % t.clut_entries()), colours[i]);
}

py::bytes pixels_of(const Tim& t)
{
    return to_bytes(t.image.data.data(), t.image.data.size());
}

void set_pixels(Tim& t, const py::object& data)
{
    InputBytes input(data);
    // The size must match exactly, because the picture's width, height and depth stay as they are
    // and the pixel data has to go on fitting them. An empty or short buffer is refused before
    // anything is overwritten.
    if (input.size() != t.image.data.size())
        raise(PyExc_ValueError, ("the picture's pixels are " + std::to_string(t.image.data.size()) +
                                 " bytes, not " + std::to_string(input.size()))
                                    .c_str());
    t.image.data.assign(input.data(), input.data() + input.size());
}

// 4- and 8-bit pictures: a byte a pixel, its CLUT index, row after row.
py::bytes indices_of(const Tim& t)
{
    // From here on a pixel value is an index of at most 8 bits, so the cast to uint8_t below loses
    // nothing. For deeper pictures it would cut colours in half, hence the refusal.
    if (t.bpp > 8)
        raise(PyExc_ValueError, (std::to_string(t.bpp) +
                                 "-bit pixels hold colours, not indices: see pixels")
                                    .c_str());
    std::vector<uint8_t> out;
    // One byte goes out for each pixel whatever the depth, so a 16 by 2 picture gives 32 bytes
    // even at 4 bits, where pixels() packs two into a byte. The product is taken in size_t.
    out.reserve(size_t(t.pixel_width()) * t.pixel_height());
    for (unsigned y = 0; y < t.pixel_height(); ++y)
        for (unsigned x = 0; x < t.pixel_width(); ++x)
            out.push_back(uint8_t(t.pixel(x, y)));
    return to_bytes(out.data(), out.size());
}

py::bytes to_tim_bytes(const Tim& t)
{
    std::vector<uint8_t> out = velpack::write_tim(t);
    return to_bytes(out.data(), out.size());
}

py::bytes to_png(const Tim& t, const py::object& clut_row)
{
    // The row is converted while the GIL is still held, as this calls into Python. Whether the
    // picture has such a row is for the library to say, through the status.
    unsigned row = integer_argument<unsigned>(clut_row, "clut_row");
    Tim copy = t; // another thread may change `t` once the GIL is let go
    std::vector<uint8_t> png;
    velpack::PictureStatus status;
    {
        py::gil_scoped_release unlocked;
        status = velpack::tim_to_png(copy, row, png);
    }
    // This has to wait until the block above has closed and the GIL is back, since raising creates
    // Python objects.
    raise_picture_error(status);
    return to_bytes(png.data(), png.size());
}

// (TIM, palette rewritten, colours, colours given the nearest entry).
py::tuple from_png(const Tim& like, const py::object& png, const py::object& clut_row,
                   bool new_palette)
{
    velpack::PngImport options;
    options.clut_row = integer_argument<unsigned>(clut_row, "clut_row");
    options.new_palette = new_palette;
    // Declared outside the block without the GIL, so that the buffer stays held during the import
    // and is released with the GIL taken again.
    InputBytes input(png);
    // `like` itself is never changed: the library works from this private copy, which other
    // threads cannot reach, and the result is a new Tim.
    Tim copy = like;
    velpack::PngImported imported;
    {
        py::gil_scoped_release unlocked;
        imported = velpack::png_to_tim(input.data(), input.size(), copy, options);
    }
    raise_picture_error(imported.status);
    return py::make_tuple(std::move(imported.tim), imported.palette_rewritten, imported.colours,
                          imported.colours_merged);
}

} // namespace

// No argument has a default here, so the Python side must pass every one, by position or by these
// names. Renaming a py::arg breaks callers that use keywords.
void bind_picture(py::module_& m)
{
    m.attr("TIM_STP_BIT") = velpack::STP_BIT;
    m.def("read_tim", &read_tim, py::arg("data"), py::arg("embedded"));
    m.def("read_raw", &read_raw, py::arg("data"), py::arg("bpp"), py::arg("width"),
          py::arg("palette"));
    m.def("make_tim", &make_tim, py::arg("bpp"), py::arg("width"), py::arg("height"),
          py::arg("clut_entries"), py::arg("clut_rows"), py::arg("x"), py::arg("y"),
          py::arg("clut_x"), py::arg("clut_y"));

    // Python cannot construct a Tim directly, as no init is bound; instances come from read_tim,
    // read_raw, make_tim, from_png and copy. Depth, size and CLUT shape have no setter, because
    // the data blocks must fit them; only the positions, colours and pixels can be replaced in
    // place. The position setters take any object, so that integer_argument can name the attribute
    // in its error.
    py::class_<Tim>(m, "Tim", "A TIM picture (see velpack.picture).")
        .def_property_readonly("bpp", [](const Tim& t) { return t.bpp; })
        .def_property_readonly("width", &Tim::pixel_width)
        .def_property_readonly("height", &Tim::pixel_height)
        .def_property_readonly("row_bytes",
                               [](const Tim& t) { return t.image.data.size() / t.image.height; })
        .def_property_readonly("raw", [](const Tim& t) { return t.raw_width != 0; })
        .def_property_readonly("flags", [](const Tim& t) { return t.flags; })
        .def_property_readonly("clut_rows", &Tim::clut_rows)
        .def_property_readonly("clut_entries", &Tim::clut_entries)
        .def_property(
            "x", [](const Tim& t) { return t.image.x; },
            [](Tim& t, const py::object& v) { t.image.x = integer_argument<uint16_t>(v, "x"); })
        .def_property(
            "y", [](const Tim& t) { return t.image.y; },
            [](Tim& t, const py::object& v) { t.image.y = integer_argument<uint16_t>(v, "y"); })
        .def_property(
            "clut_x", [](const Tim& t) { return t.clut.x; },
            [](Tim& t, const py::object& v) { t.clut.x = integer_argument<uint16_t>(v, "clut_x"); })
        .def_property(
            "clut_y", [](const Tim& t) { return t.clut.y; },
            [](Tim& t, const py::object& v) { t.clut.y = integer_argument<uint16_t>(v, "clut_y"); })
        .def("clut", &clut_of)
        .def("set_clut", &set_clut, py::arg("rows"))
        .def("pixels", &pixels_of)
        .def("set_pixels", &set_pixels, py::arg("data"))
        .def("indices", &indices_of)
        .def("to_bytes", &to_tim_bytes)
        .def("to_png", &to_png, py::arg("clut_row"))
        .def("from_png", &from_png, py::arg("png"), py::arg("clut_row"), py::arg("new_palette"))
        .def("copy", [](const Tim& t) { return Tim(t); });
}

} // namespace velpack_python
