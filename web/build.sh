#!/usr/bin/env bash
# Builds the stream inspector, a static page, into DIR (default: build-web
# at the top of the tree): the codec compiled to WebAssembly with Debian's
# emscripten (package emscripten), and the page's own files beside it.
#
#   web/build.sh [DIR]      then open DIR/index.html, or serve DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build-web}" && cd "${1:-$root/build-web}" && pwd)
src=$root/web/src
objects=$out/obj
mkdir -p "$objects"

command -v em++ >/dev/null || { echo "em++ not found: apt-get install emscripten" >&2; exit 1; }
# emscripten's optimiser needs acorn, which Debian installs for its own
# Node.js in /usr/share/nodejs; a Node.js from elsewhere does not look there.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# Debian's emscripten comes with its system libraries prebuilt in a frozen
# cache (/usr/share/emscripten/cache): nothing is built into it or into a
# home folder, and nothing is fetched. Its temporary files go here.
export EMCC_TEMP_DIR=$objects
echo "emscripten $(em++ --version | sed -n '1s/.*) \([0-9][0-9.]*\).*/\1/p')"

# velpack_version.h, as CMake's configure_file makes it, from the version in
# CMakeLists.txt's project().
version=$(sed -n 's/^project(velpack VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$root/CMakeLists.txt")
IFS=. read -r major minor patch <<<"$version"
sed -e "s/@PROJECT_VERSION@/$version/" -e "s/@PROJECT_VERSION_MAJOR@/$major/" \
  -e "s/@PROJECT_VERSION_MINOR@/$minor/" -e "s/@PROJECT_VERSION_PATCH@/$patch/" \
  "$root/codec/velpack_version.h.in" >"$objects/velpack_version.h"

# Exceptions stay on: the codec turns a failed allocation into an error
# value by catching it, and the page must see that value, not a trap.
flags=(-O3 -std=c++17 -fexceptions -Wall -Wextra -I"$root" -I"$objects")
# xargs -P compiles the sources in parallel (at most 8 at a time).
printf '%s\n' "$root"/codec/*.cpp |
  xargs -P 8 -I{} sh -c 'em++ "$@" -c "{}" -o "'"$objects"'/$(basename "{}" .cpp).o"' _ "${flags[@]}"
# The picture library, with the two stb headers it needs copied beside it
# (Debian's libstb-dev; the folder also holds a stb.h that is not
# picture/stb.h; VELPACK_STB_INCLUDE_DIR as for CMake),
# and the page's C calls on it.
stb=${VELPACK_STB_INCLUDE_DIR:-/usr/include/stb}
[ -f "$stb/stb_image.h" ] && [ -f "$stb/stb_image_write.h" ] ||
  { echo "stb_image.h and stb_image_write.h not in $stb: apt-get install libstb-dev" >&2; exit 1; }
mkdir -p "$objects/stb-include"
cp "$stb/stb_image.h" "$stb/stb_image_write.h" "$objects/stb-include/"
printf '%s\n' "$root"/picture/*.cpp "$src/picture.cpp" |
  xargs -P 8 -I{} sh -c 'em++ "$@" -c "{}" -o "'"$objects"'/picture-$(basename "{}" .cpp).o"' _ \
    "${flags[@]}" -isystem "$objects/stb-include"
emcc -O3 -std=c11 -Wall -Wextra -I"$root" -I"$objects" -c "$src/glue.c" -o "$objects/glue.o"

exports=_malloc,_free,_velpack_status_message,_velpack_warning_texts,_velpack_decode
exports+=,_velpack_encode,_velpack_free,_velpack_check_greedy,_velpack_kind_name
exports+=,_velpack_walk_open,_velpack_walk_warnings,_velpack_walk_stream_size
exports+=,_velpack_walk_close,_velpack_web_walk_batch,_velpack_web_describe
exports+=,_velpack_web_kind_count,_velpack_web_max_plain_size,_velpack_scan,_velpack_scan_free,_velpack_verdict_name
exports+=,_velpack_web_picture,_velpack_web_picture_free
# One JavaScript file holds the module, its memory image and the WebAssembly
# (SINGLE_FILE): a page opened from a file may not fetch a .wasm beside it.
em++ -O3 -fexceptions "$objects"/*.o -o "$objects/velpack-wasm.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createVelpackModule -sSINGLE_FILE=1 \
  -sENVIRONMENT=web,worker -sFILESYSTEM=0 \
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB \
  -sEXPORTED_FUNCTIONS="$exports"

# The engine: the module and the jobs on it as one function, which the page
# starts in a Worker from its own source text (a page opened from a file
# may not load a worker script) or, failing that, runs in the page.
{
  echo "// Built by web/build.sh from codec/, picture/ and web/src/{records,codec,engine}.js."
  echo "function velpackEngine(scope) {"
  cat "$objects/velpack-wasm.js" "$src/records.js" "$src/codec.js" "$src/engine.js"
  echo "}"
} >"$out/engine.js"

cp "$src"/index.html "$src"/style.css "$src"/records.js "$src"/kinds.js "$src"/map.js \
  "$src"/table.js "$src"/app.js "$out/"
rm -rf "$objects"

page=(index.html style.css engine.js records.js kinds.js map.js table.js app.js)
total=$(cd "$out" && cat "${page[@]}" | wc -c)
echo "page: $out/index.html, $total bytes in ${#page[@]} files"
