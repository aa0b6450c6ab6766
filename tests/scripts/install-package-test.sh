#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a caller against it,
# once through pkg-config and once through find_package; each renders a blank
# clip. Also checks the SONAME and that each public header compiles alone.
#   install-package-test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d /tmp/qv_install_XXXXXX)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"

lib="$(find "$prefix" -name 'libquorvane.so' | head -1)"
[ -n "$lib" ] || { echo "no libquorvane.so installed"; exit 1; }
libdir="$(dirname "$lib")"
soname="$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')"
case "$soname" in
  libquorvane.so.[0-9]*) ;;
  *) echo "unexpected SONAME '$soname'"; exit 1 ;;
esac
[ -e "$libdir/$soname" ] || { echo "$soname not installed"; exit 1; }
echo "SONAME $soname"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
cflags="$(pkg-config --cflags quorvane)"
libs="$(pkg-config --libs quorvane)"
for header in "$prefix"/include/quorvane/*.h; do
  echo "#include <quorvane/$(basename "$header")>" |
    g++ -std=c++17 -fsyntax-only $cflags -x c++ - || { echo "$header does not compile alone"; exit 1; }
done

callers=("$source/tests/install/caller.cpp" "$source/tests/install/processes.cpp" "$source/tests/install/types.cpp")
g++ -std=c++17 "${callers[@]}" $cflags $libs -o "$work/caller_pc"
# A caller checked by -fsanitize=undefined (its vptr checks need the
# library's type information): any report ends it with a failure.
g++ -std=c++17 -fsanitize=undefined -fno-sanitize-recover=all "${callers[@]}" $cflags $libs -o "$work/caller_ubsan"
cmake -S "$source/tests/install" -B "$work/caller_cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" > "$work/cmake.log"
cmake --build "$work/caller_cmake" > "$work/cmake-build.log"

# The program render children run, beside the library. It loads the file its
# caller loaded, by path: it takes no library by its name, which
# LD_LIBRARY_PATH could send to another copy.
program="$libdir/quorvane/qv-render-child"
[ -x "$program" ] || { echo "$program not installed"; exit 1; }
if ldd "$program" | grep -F "libquorvane"; then echo "$program takes the library by its name"; exit 1; fi

export LD_LIBRARY_PATH="$libdir"
for caller in "$work/caller_pc" "$work/caller_cmake/caller" "$work/caller_ubsan"; do
  out="$work/$(basename "$caller").mp4"
  "$caller" "$out" > "$work/caller.log" 2>&1
  tail -2 "$work/caller.log"
  if grep -F "in a fork" "$work/caller.log"; then echo "$caller's children did not run $program"; exit 1; fi
  [ -s "$out" ] || { echo "$caller wrote no clip"; exit 1; }
  [ -s "$out.cut.mp4" ] || { echo "$caller cut no clip"; exit 1; }
  [ -s "$work/photo.tga" ] || { echo "$caller filtered no photo"; exit 1; }
  rm -f "$work/photo.tga"
  # grep reads all of ldd's output: with -q it could stop early and, under
  # pipefail, ldd's SIGPIPE would fail the check.
  ldd "$caller" | grep -F "$libdir/$soname" > /dev/null ||
    { echo "$caller does not use the installed library"; exit 1; }
done

# A host that loads the installed library by its full path (dlopen_host, as a
# Java VM does) runs the installed program with that library also where
# LD_LIBRARY_PATH names another copy of libquorvane.so.2 (one without the
# engine) and, as root in a mount namespace of its own, without /proc.
host="$build/tests/dlopen_host"
stub="$build/tests/libqv_stub_engine.so"
tls="$build/tests/libqv_host_tls_module.so"
if [ -x "$host" ] && [ -f "$stub" ] && [ -f "$tls" ]; then
  mkdir "$work/stub"
  cp "$stub" "$work/stub/$soname"
  hosted() {
    local name="$1"
    shift
    mkdir "$work/$name"
    "$@" "$host" "$libdir/$soname" "$source/examples/placeholders" "$work/$name" "$tls" 1 2 > "$work/$name.log" 2>&1 || true
    if ! grep -qx "renders 2/2" "$work/$name.log" || grep -F "in a fork" "$work/$name.log"; then
      tail -20 "$work/$name.log"
      echo "a host $name did not run the installed program and library"
      exit 1
    fi
  }
  hosted "with-another-copy" env LD_LIBRARY_PATH="$work/stub"
  if [ "$(id -u)" = 0 ] && unshare -m true 2> /dev/null; then
    hosted "without-proc" env -u LD_LIBRARY_PATH unshare -m --propagation private \
      sh -c 'mount -t tmpfs tmpfs /proc && exec "$@"' sh
  fi
fi

# The README's caller: its C++ example built with its pkg-config line and run
# without LD_LIBRARY_PATH on a small template.
readme="$work/readme"
mkdir -p "$readme/tpl"
awk '/^```cpp$/ {on = 1; next} on && /^```$/ {exit} on' "$source/README.md" > "$readme/caller.cpp"
line="$(grep -m1 '^g++ .*pkg-config' "$source/README.md" || true)"
[ -s "$readme/caller.cpp" ] && [ -n "$line" ] || { echo "README: no C++ caller or no g++ line"; exit 1; }
(cd "$readme" && bash -c "$line") || { echo "README's line did not build: $line"; exit 1; }
cat > "$readme/tpl/config.json" << 'JSON'
{"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
 "comps": [{"name": "main", "size": [64, 48], "duration": 5, "fps": 25, "bg": "#000000",
   "layers": [{"uuid": "red", "type": 1, "source": "red", "range": [0, 0, 5],
               "transform": {"a": [0, 0], "p": [0, 0]}}]}],
 "assets": [{"key": "red", "type": 4, "name": "#FF0000", "size": [64, 48]}]}
JSON
(cd "$readme" && env -u LD_LIBRARY_PATH ./caller tpl out.mp4 > caller.log 2>&1) ||
  { echo "README's caller failed:"; tail -5 "$readme/caller.log"; exit 1; }
grep -qx "end, error 0" "$readme/caller.log" || { echo "README's caller did not end:"; tail -5 "$readme/caller.log"; exit 1; }
[ -s "$readme/out.mp4" ] || { echo "README's caller wrote no video"; exit 1; }
echo "README's caller built with its pkg-config line runs without LD_LIBRARY_PATH"
echo "installed package works through pkg-config and find_package"
