// velpack.patch's native part: the patch library over files this extension
// opens itself or over the caller's buffers. A result goes to a bytes
// object, or to a file object the package opened (velpack/patch.py writes
// it beside its output and renames it into place). The library runs without
// the GIL, taking it back only to hand a file object its pieces.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "module_support.h"
#include "patch/velpack_patch.h"

namespace velpack_python {

namespace {

using velpack::PatchError;

const char* reason_of(PatchError error)
{
    switch (error) {
    case PatchError::none: return "none";
    case PatchError::read_failed: return "read_failed";
    case PatchError::write_failed: return "write_failed";
    case PatchError::not_a_patch: return "not_a_patch";
    case PatchError::truncated_patch: return "truncated_patch";
    case PatchError::bad_patch: return "bad_patch";
    case PatchError::unsupported: return "unsupported";
    case PatchError::wrong_source: return "wrong_source";
    case PatchError::wrong_result: return "wrong_result";
    case PatchError::bad_patch_checksum: return "bad_patch_checksum";
    case PatchError::too_large: return "too_large";
    case PatchError::out_of_memory: return "out_of_memory";
    }
    return "unknown";
}

// A Python exception set while the library ran (a file object's write
// failed): raised as it is, not as the library's error.
struct Pending {
    bool set = false;
};

void raise_patch(const velpack::PatchStatus& status, const Pending& pending)
{
    if (pending.set)
        throw py::error_already_set();
    if (status.error == PatchError::out_of_memory)
        raise_out_of_memory();
    py::object type = py::reinterpret_borrow<py::object>(error_classes.patch);
    py::object exception = type(status.text(), reason_of(status.error));
    PyErr_SetObject(error_classes.patch, exception.ptr());
    throw py::error_already_set();
}

// A source over a path (opened here) or over a buffer (kept for the call).
struct Input {
    std::unique_ptr<InputBytes> bytes;
    std::unique_ptr<velpack::ByteSource> source;

    Input(const py::object& data, bool is_path)
    {
        if (!is_path) {
            bytes.reset(new InputBytes(data));
            source.reset(new velpack::MemorySource(bytes->data(), bytes->size()));
            return;
        }
        source = open_file_source(data);
    }
};

// The result: held whole (no sink), or handed to sink.write piece by piece.
class Output : public velpack::ByteTarget {
public:
    Output(const py::object& sink, Pending& pending) : sink_(sink), pending_(pending) {}

    bool write_at(uint64_t offset, const uint8_t* data, size_t length) override
    {
        if (offset != written_)
            return false; // the library writes front to back
        written_ += length;
        if (sink_.is_none()) {
            whole_.insert(whole_.end(), data, data + length);
            return true;
        }
        py::gil_scoped_acquire locked;
        try {
            sink_.attr("write")(py::memoryview::from_memory(data, py::ssize_t(length)));
            return true;
        } catch (py::error_already_set& e) {
            e.restore();
            pending_.set = true;
            return false;
        }
    }

    // bytes without a sink, else the size written.
    py::object result() const
    {
        if (sink_.is_none())
            return to_bytes(whole_.data(), whole_.size());
        return py::int_(written_);
    }

private:
    py::object sink_;
    Pending& pending_;
    std::vector<uint8_t> whole_;
    uint64_t written_ = 0;
};

velpack::PatchFormat format_named(const std::string& name)
{
    velpack::PatchFormat format;
    if (!velpack::patch_format_named(name, format))
        throw py::value_error("format must be 'vcdiff', 'ppf' or 'bps', not '" + name + "'");
    return format;
}

py::object make(const py::object& original, bool original_is_path, const py::object& modified,
                bool modified_is_path, const std::string& format, const std::string& description, bool undo,
                const py::object& sink)
{
    velpack::MakeOptions options;
    options.format = format_named(format);
    options.description = description;
    options.undo = undo;
    Input a(original, original_is_path), b(modified, modified_is_path);
    Pending pending;
    Output out(sink, pending);
    velpack::PatchStatus status;
    uint64_t written = 0;
    {
        py::gil_scoped_release unlocked;
        status = velpack::make_patch(*a.source, *b.source, options, out, written);
    }
    if (!status.ok())
        raise_patch(status, pending);
    return out.result();
}

py::object apply(const py::object& patch, bool patch_is_path, const py::object& original, bool original_is_path,
                 bool force, bool revert, const py::object& sink)
{
    velpack::ApplyOptions options;
    options.force = force;
    options.revert = revert;
    Input p(patch, patch_is_path), a(original, original_is_path);
    Pending pending;
    Output out(sink, pending);
    velpack::PatchStatus status;
    uint64_t written = 0;
    {
        py::gil_scoped_release unlocked;
        status = velpack::apply_patch(*p.source, *a.source, options, out, written);
    }
    if (!status.ok())
        raise_patch(status, pending);
    return out.result();
}

// The fields of PatchInfo; None where the format carries none.
py::dict info(const py::object& patch, bool is_path)
{
    Input p(patch, is_path);
    velpack::PatchInfo i;
    velpack::PatchStatus status;
    {
        py::gil_scoped_release unlocked;
        status = velpack::read_patch_info(*p.source, i);
    }
    if (!status.ok())
        raise_patch(status, Pending{});
    auto maybe = [](bool has, uint64_t value) { return has ? py::object(py::int_(value)) : py::object(py::none()); };
    py::dict d;
    d["format"] = velpack::patch_format_word(i.format);
    d["size"] = p.source->size();
    d["source_size"] = maybe(i.has_source_size, i.source_size);
    d["target_size"] = maybe(i.has_target_size, i.target_size);
    d["source_crc32"] = maybe(i.has_source_crc, i.source_crc);
    d["target_crc32"] = maybe(i.has_target_crc, i.target_crc);
    d["patch_crc32"] = maybe(i.has_patch_crc, i.patch_crc);
    d["description"] = py::bytes(i.description);
    d["file_id"] = py::bytes(i.file_id);
    d["validation_block"] = i.has_validation;
    d["undo_data"] = i.has_undo;
    d["compressor"] = i.compressor;
    d["application"] = py::bytes(i.application);
    d["parts"] = i.windows;
    return d;
}

} // namespace

void bind_patch(py::module_& m)
{
    m.def("patch_make", &make, py::arg("original"), py::arg("original_is_path"), py::arg("modified"),
          py::arg("modified_is_path"), py::arg("format"), py::arg("description"), py::arg("undo"), py::arg("sink"));
    m.def("patch_apply", &apply, py::arg("patch"), py::arg("patch_is_path"), py::arg("original"),
          py::arg("original_is_path"), py::arg("force"), py::arg("revert"), py::arg("sink"));
    m.def("patch_info", &info, py::arg("patch"), py::arg("is_path"));
}

} // namespace velpack_python
