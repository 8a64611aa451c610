"""Builds the velpack wheel offline, for the Python that runs the build.

    pip install --no-build-isolation ./python

needs only setuptools (to find and drive the C++ compiler) and pybind11's
headers, found through an importable ``pybind11`` module or in the usual
include directories (Debian: ``apt-get install pybind11-dev``). It does not
need the ``wheel`` package, which many Pythons lack and no offline machine can
fetch: the wheel is a zip file written here. The codec's, the disc library's, the
picture library's and the patch library's sources are compiled into the extension
from ../codec, ../disc, ../picture and ../patch, so the build needs the whole
source tree, and the picture library needs stb's headers (Debian: ``apt-get
install libstb-dev``).
"""

import base64
import hashlib
import os
import re
import sys
import sysconfig
import tempfile
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
PACKAGE = HERE / "velpack"
NAME = "velpack"
SUMMARY = "Compressor and decompressor for the data files of 'Legend of Mana' (PSX)"


def version():
    """The version in CMakeLists.txt's project(velpack VERSION x.y.z), its one home."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"^project\(velpack VERSION ([0-9]+\.[0-9]+\.[0-9]+)", text, re.M).group(1)


def write_version_header(directory):
    """velpack_version.h, as CMake's configure_file makes it from the same
    template; the extension hands its string on as velpack.__version__."""
    major, minor, patch = version().split(".")
    values = {"PROJECT_VERSION": version(), "PROJECT_VERSION_MAJOR": major,
              "PROJECT_VERSION_MINOR": minor, "PROJECT_VERSION_PATCH": patch}
    template = (ROOT / "codec" / "velpack_version.h.in").read_text(encoding="utf-8")
    header = re.sub(r"@([A-Z_]+)@", lambda m: values[m.group(1)], template)
    Path(directory).mkdir(parents=True, exist_ok=True)
    Path(directory, "velpack_version.h").write_text(header, encoding="utf-8")


def pybind11_include():
    candidates = []
    try:
        import pybind11

        candidates.append(pybind11.get_include())
    except ImportError:
        pass
    candidates += [sysconfig.get_paths()["include"], os.path.join(sys.prefix, "include"),
                   "/usr/local/include", "/usr/include"]
    for directory in candidates:
        if os.path.isfile(os.path.join(directory, "pybind11", "pybind11.h")):
            return directory
    raise RuntimeError("pybind11's headers were not found (looked in: " + ", ".join(candidates)
                       + "); install them, on Debian or Ubuntu: apt-get install pybind11-dev")


def stb_include():
    """The folder of stb_image.h and stb_image_write.h, which the picture
    library's PNG goes through: VELPACK_STB_INCLUDE_DIR, else where Debian's
    libstb-dev puts them."""
    candidates = [os.environ.get("VELPACK_STB_INCLUDE_DIR", ""), "/usr/include/stb",
                  "/usr/local/include/stb"]
    for directory in filter(None, candidates):
        if all(os.path.isfile(os.path.join(directory, h)) for h in ("stb_image.h", "stb_image_write.h")):
            return directory
    raise RuntimeError("stb's headers (stb_image.h, stb_image_write.h) were not found (looked in: "
                       + ", ".join(filter(None, candidates)) + "); install them, on Debian or "
                       "Ubuntu: apt-get install libstb-dev, or name their folder in "
                       "VELPACK_STB_INCLUDE_DIR")


def lzma_wanted():
    """Whether liblzma's header is there: xdelta3's LZMA-compressed VCDIFF
    sections are read with it, else such patches are refused with a message."""
    folders = [os.environ.get("VELPACK_LZMA_INCLUDE_DIR", ""), "/usr/include", "/usr/local/include"]
    return any(folder and Path(folder, "lzma.h").is_file() for folder in folders)


def sources():
    codec = ROOT / "codec"
    if not (codec / "velpack.h").is_file():
        raise RuntimeError(f"the codec's sources are not at {codec}: build from the whole "
                           "source tree (pip install --no-build-isolation ./python)")
    # Of the system layer, only the files: a disc image read at offsets.
    side = "win32" if sys.platform == "win32" else "posix"
    return [str(p) for folder in (HERE / "src", codec, ROOT / "disc", ROOT / "picture", ROOT / "patch")
            for p in sorted(folder.glob("*.cpp"))] + [str(ROOT / "os" / side / "files.cpp")]


def wheel_tag():
    version_digits = f"{sys.version_info[0]}{sys.version_info[1]}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    if sys.implementation.name == "cpython":
        abi = "cp" + version_digits
        if sysconfig.get_config_var("Py_DEBUG"):
            abi += "d"
        if sysconfig.get_config_var("Py_GIL_DISABLED"):
            abi += "t"
        return f"cp{version_digits}-{abi}-{platform}"
    soabi = (sysconfig.get_config_var("SOABI") or "").split("-")
    abi = "_".join(soabi[:2]) if len(soabi) >= 2 else "none"
    return f"{sys.implementation.name[:2]}{version_digits}-{abi}-{platform}"


def compile_side_by_side(compiler):
    """The sources are many and independent: one compiler per core, where
    setuptools would run them one after another."""
    one_by_one = compiler.compile

    def compile(sources, *args, **kwargs):
        with ThreadPoolExecutor(os.cpu_count() or 1) as pool:
            objects = pool.map(lambda source: one_by_one([source], *args, **kwargs), sources)
            return [o for listed in objects for o in listed]

    compiler.compile = compile


def compile_extension(build_lib, build_temp):
    try:
        from setuptools import Distribution, Extension
        from setuptools.command.build_ext import build_ext
    except ImportError:
        raise RuntimeError(f"building velpack needs setuptools, which {sys.executable} cannot "
                           "import: install it (Debian: apt-get install python3-setuptools), "
                           "or make the virtual environment with --system-site-packages")

    include = pybind11_include()
    stb = stb_include()
    system_dirs = ("/usr/include", "/usr/local/include")

    class BuildExt(build_ext):
        def build_extensions(self):
            if self.compiler.compiler_type == "msvc":
                flags = ["/std:c++17", "/O2", "/EHsc", "/I" + include, "/I" + stb]
            else:
                # -g0: the interpreter's own flags ask for debug information.
                flags = ["-std=c++17", "-O3", "-g0", "-fvisibility=hidden", "-Wall", "-Wextra"]
                if include not in system_dirs:
                    # As a system directory, so its headers' warnings stay out.
                    flags += ["-isystem", include]
                flags += ["-isystem", stb]
            for extension in self.extensions:
                extension.extra_compile_args = flags
            compile_side_by_side(self.compiler)
            super().build_extensions()

    generated = Path(build_temp, "generated")
    write_version_header(generated)
    lzma = lzma_wanted()
    extension = Extension(f"{NAME}._velpack", sources=sources(),
                          include_dirs=[str(ROOT), str(ROOT / "disc"), str(generated)], language="c++",
                          define_macros=[("VELPACK_HAVE_LZMA", "1")] if lzma else [],
                          libraries=["lzma"] if lzma else [])
    dist = Distribution({"name": NAME, "ext_modules": [extension],
                         "cmdclass": {"build_ext": BuildExt}})
    command = dist.get_command_obj("build_ext")
    command.build_lib = str(build_lib)
    command.build_temp = str(build_temp)
    dist.run_command("build_ext")


def record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def dist_info_files(tag):
    dist_info = f"{NAME}-{version()}.dist-info"
    metadata = (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {version()}\n"
                f"Summary: {SUMMARY}\nRequires-Python: >=3.8\n")
    wheel = (f"Wheel-Version: 1.0\nGenerator: velpack build_backend\n"
             f"Root-Is-Purelib: false\nTag: {tag}\n")
    return dist_info, {f"{dist_info}/METADATA": metadata.encode(),
                       f"{dist_info}/WHEEL": wheel.encode()}


# The build hooks pip calls.

def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    tag = wheel_tag()
    with tempfile.TemporaryDirectory() as tmp:
        build_lib = Path(tmp, "lib")
        compile_extension(build_lib, Path(tmp, "obj"))
        files = {}
        for path in sorted(build_lib.rglob("*")) + sorted(PACKAGE.iterdir()):
            if path.is_file() and path.suffix in (".py", ".pyi", ".typed", ".so", ".pyd"):
                base = build_lib if build_lib in path.parents else HERE
                files[path.relative_to(base).as_posix()] = path.read_bytes()
        dist_info, meta = dist_info_files(tag)
        files.update(meta)
        name = f"{NAME}-{version()}-{tag}.whl"
        with zipfile.ZipFile(Path(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
            lines = []
            for path, data in files.items():
                wheel.writestr(path, data)
                lines.append(record_line(path, data))
            lines.append(f"{dist_info}/RECORD,,")
            wheel.writestr(f"{dist_info}/RECORD", "\n".join(lines) + "\n")
    return name


def build_sdist(sdist_directory, config_settings=None):
    raise RuntimeError("velpack builds from its source tree, which holds the codec it "
                       "compiles: pip install --no-build-isolation ./python")
